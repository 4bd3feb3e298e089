/*
 * Converts C++ values to and from JSON in two forms: text, through Writer and TextReader, and
 * generic values, through Value and ValueReader. The right codec is picked at compile time by
 * type, and the container codecs call the codec of their element type, so nested types need no
 * code of their own. A false result means that the fault has been put in the reader, or is for the
 * error string in to_value, and callers pass it straight up. A failed read may leave the target
 * partly filled. The text readers must consume exactly one value, since the enclosing codec
 * carries on from where they stop.
 */
#pragma once
// How values of each type travel as JSON: one `Codec<T>` per type, with the
// four functions below, used by the record machinery of core/json_record.h
// (which is what callers include). This header holds the codecs of the basic
// types: std::string, bool, the integer types, double, json::Value,
// std::filesystem::path, std::optional, std::vector (byte strings are
// std::vector<std::uint8_t>), std::map<std::string, T>, std::pair and
// enumerations spelled as fixed words.
//
// A type with its own JSON rules specialises `json::Codec<T>`, or derives it
// from `CodecViaValue` and converts through a generic value:
//
//   template <>
//   struct mvl::json::Codec<Mode> : mvl::json::CodecViaValue<Mode, mvl::json::Codec<Mode>> {
//     static Value to_json(Mode m);
//     static bool from_json(const Value& v, Mode& out, ValueReader& r);
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace mvl::json {

// A codec tells how values of one type are written and read:
//   static void write(Writer&, const T&);
//   static bool to_value(const T&, Value& out, std::string& error);
//   static bool read(TextReader&, T& out);
//   static bool read(const Value&, T& out, ValueReader&);
template <typename T>
struct Codec;

// Matches only the exact type std::optional<T>; a const or reference type falls to the false case,
// so qualifiers must be stripped before asking.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Words of an enumeration: declared by a constexpr function `json_enum(E*)`
// in the enumeration's namespace (see core/json_record.h).
template <typename E, std::size_t N>
constexpr std::array<std::pair<E, std::string_view>, N> enum_words(
    const std::pair<E, std::string_view> (&words)[N]) {
  // A built-in array cannot be returned from a function, so the words are copied into a
  // std::array. N is deduced from the argument and follows the list when a word is added.
  std::array<std::pair<E, std::string_view>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = words[i];
  return out;
}

// The null E* is never dereferenced; it only lets argument-dependent lookup find json_enum in the
// namespace of E. The function must be declared before the concept is first tested for E, because
// the compiler may reuse the first answer.
template <typename E>
concept JsonEnum = std::is_enum_v<E> && requires {
  json_enum(static_cast<E*>(nullptr));
};
// The table is built at compile time, once per enumeration, and being inline it is one object
// across the whole program. Views and references into it therefore stay valid.
template <JsonEnum E>
inline constexpr auto enum_words_v = json_enum(static_cast<E*>(nullptr));

// ---------------------------------------------------------------------------
// Basic codecs

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.write_string(v); }
  static bool to_value(const std::string& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static bool read(TextReader& r, std::string& out) { return r.read_string(out); }
  static bool read(const Value& v, std::string& out, ValueReader& r) {
    if (!v.is_string()) return r.invalid_type(v, "a string");
    // get_ref gives access to the string inside v, so the text is copied once, into out, without a
    // temporary.
    out = v.get_ref<const std::string&>();
    return true;
  }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.write_bool(v); }
  static bool to_value(bool v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static bool read(TextReader& r, bool& out) { return r.read_bool(out); }
  static bool read(const Value& v, bool& out, ValueReader& r) {
    if (!v.is_boolean()) return r.invalid_type(v, "a boolean");
    out = v.get<bool>();
    return true;
  }
};

// bool has its own codec and the character types are shut out, but signed char and unsigned char
// still match. Hence std::uint8_t travels as a number, and a byte string as an array of numbers.
template <typename T>
concept JsonInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

template <JsonInteger T>
struct Codec<T> {
  static constexpr bool is_signed = std::is_signed_v<T>;
  static constexpr int bits = static_cast<int>(sizeof(T) * 8);

  static void write(Writer& w, T v) {
    if constexpr (is_signed) w.write_signed(v);
    else w.write_unsigned(v);
  }
  static bool to_value(T v, Value& out, std::string&) {
    // A generic value keeps non-negative integers as unsigned.
    if constexpr (is_signed) {
      // For a signed T, -5 is stored as std::int64_t while 5 falls through to the unsigned store
      // below, the same kind that an unsigned T gives. The text parser makes the same split.
      if (v < 0) {
        out = static_cast<std::int64_t>(v);
        return true;
      }
    }
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  static bool read(TextReader& r, T& out) {
    Number n;
    if (!r.read_number(n, integer_type_name(is_signed, bits))) return false;
    std::string error;
    // The range test must come before take, which casts unchecked: for std::uint8_t a 300 would
    // otherwise turn into 44. out is assigned only after the test has passed.
    if (!integer_in_range(n, is_signed, bits, error)) return r.fail(error);
    out = take(n);
    return true;
  }
  static bool read(const Value& v, T& out, ValueReader& r) {
    Number n;
    // Works like the text form from here on, but a value that is no number is refused first, with
    // the type name as the expected text.
    if (!number_of(v, n)) return r.invalid_type(v, integer_type_name(is_signed, bits));
    std::string error;
    if (!integer_in_range(n, is_signed, bits, error)) return r.fail(std::move(error));
    out = take(n);
    return true;
  }

 private:
  // Looks only at u and i. It relies on integer_in_range having accepted the number, and a
  // negative one is held in i.
  static T take(const Number& n) {
    return n.kind == Number::Kind::unsigned_int ? static_cast<T>(n.u) : static_cast<T>(n.i);
  }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.write_double(v); }
  static bool to_value(double v, Value& out, std::string&);
  static bool read(TextReader& r, double& out);
  static bool read(const Value& v, double& out, ValueReader& r);
};

template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.write_value(v); }
  static bool to_value(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  // Whether a repeated key inside the value is refused follows the setting of the reader, not this
  // codec.
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read(const Value& v, Value& out, ValueReader&) {
    out = v;
    return true;
  }
};

template <>
struct Codec<std::filesystem::path> {
  static void write(Writer& w, const std::filesystem::path& v);
  static bool to_value(const std::filesystem::path& v, Value& out, std::string& error);
  static bool read(TextReader& r, std::filesystem::path& out);
  static bool read(const Value& v, std::filesystem::path& out, ValueReader& r);
};

template <typename T>
struct Codec<std::optional<T>> {
  // Empty is written as null. Nested optionals therefore lose a level: an outer one holding an
  // empty inner one is written as null and reads back as an empty outer one.
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.write_null();
  }
  static bool to_value(const std::optional<T>& v, Value& out, std::string& error) {
    if (!v) {
      out = nullptr;
      return true;
    }
    return Codec<T>::to_value(*v, out, error);
  }
  static bool read(TextReader& r, std::optional<T>& out) {
    // One byte of lookahead is enough, since null is the only JSON value that starts with n.
    // read_null then checks the rest of the word, so "nul" still fails.
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    // The codec of T needs an object to fill, so T must be default constructible. The former
    // content is dropped here, and after a failed read out holds a value that may be incomplete.
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static bool read(const Value& v, std::optional<T>& out, ValueReader& r) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(v, *out, r);
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  // The writer is told which element is the first and, at the end, whether there were any, so an
  // empty vector passes false to end_array.
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (std::size_t i = 0; i < v.size(); ++i) {
      w.element(i == 0);
      Codec<T>::write(w, v[i]);
    }
    w.end_array(!v.empty());
  }
  static bool to_value(const std::vector<T>& v, Value& out, std::string& error) {
    out = Value::array();
    auto& array = out.get_ref<Value::array_t&>();
    array.reserve(v.size());
    for (const T& element : v) {
      // emplace_back adds a null slot that the element codec fills in place. On failure out keeps
      // the array built so far, with the failed slot last.
      if (!Codec<T>::to_value(element, array.emplace_back(), error)) return false;
    }
    return true;
  }
  static bool read(TextReader& r, std::vector<T>& out) {
    // A value of the wrong type fails here, before out is cleared, so the former elements survive
    // that fault but not a later one.
    if (!r.begin_array("a sequence")) return false;
    out.clear();
    for (bool first = true;;) {
      // next_element clears first itself and handles the commas. For "[1,2]" it returns item,
      // item, end, and leaves the closing bracket for end_array.
      Step step = r.next_element(first);
      if (step == Step::failed) return false;
      if (step == Step::end) break;
      // A fresh element each round keeps parts of the previous one from showing through, and an
      // element that fails to read is never added.
      T element{};
      if (!Codec<T>::read(r, element)) return false;
      out.push_back(std::move(element));
    }
    return r.end_array();
  }
  static bool read(const Value& v, std::vector<T>& out, ValueReader& r) {
    if (!v.is_array()) return r.invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const Value& item : v.get_ref<const Value::array_t&>()) {
      T element{};
      if (!Codec<T>::read(item, element, r)) return false;
      out.push_back(std::move(element));
    }
    return true;
  }
};

template <typename T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  // std::map iterates in key order, so the members come out sorted and equal maps give the same
  // order whatever the order of insertion.
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    bool first = true;
    for (const auto& [key, value] : v) {
      w.key(key, first);
      first = false;
      Codec<T>::write(w, value);
    }
    w.end_object(!first);
  }
  static bool to_value(const Map& v, Value& out, std::string& error) {
    out = Value::object();
    for (const auto& [key, value] : v) {
      // out[key] creates the member as null, and the codec of T then fills it in place.
      if (!Codec<T>::to_value(value, out[key], error)) return false;
    }
    return true;
  }
  static bool read(TextReader& r, Map& out) {
    if (!r.begin_object("a map")) return false;
    out.clear();
    std::string key;
    for (bool first = true;;) {
      Step step = r.next_key(first, key);
      if (step == Step::failed) return false;
      if (step == Step::end) break;
      // key is the buffer that next_key refills each round, so the map must copy it rather than
      // take it over.
      auto [it, inserted] = out.try_emplace(key);
      if (!inserted) {
        // Tested before the colon is read, so the fault points just behind the repeated key: for
        // {"a":1,"a":2} that is column 10.
        if (r.duplicates() == Duplicates::refuse)
          return r.fail_container(duplicate_field_text(key), '}');
        // The last value wins. The earlier one is reset first, because the codec of T may leave
        // fields untouched that the new text does not mention.
        it->second = T{};
      }
      if (!r.colon() || !Codec<T>::read(r, it->second)) return false;
    }
    return r.end_object();
  }
  static bool read(const Value& v, Map& out, ValueReader& r) {
    if (!v.is_object()) return r.invalid_type(v, "a map");
    out.clear();
    // An object value holds each key once, so repeated keys need no handling here.
    for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
      if (!Codec<T>::read(item, out[key], r)) return false;
    }
    return true;
  }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view expecting = "a tuple of size 2";
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    w.element(true);
    Codec<A>::write(w, v.first);
    w.element(false);
    Codec<B>::write(w, v.second);
    w.end_array(true);
  }
  static bool to_value(const std::pair<A, B>& v, Value& out, std::string& error) {
    // Makes two null slots for the codecs to fill by reference. If the first conversion fails, the
    // second is not tried and its slot stays null.
    out = Value::array({nullptr, nullptr});
    return Codec<A>::to_value(v.first, out[0], error) &&
           Codec<B>::to_value(v.second, out[1], error);
  }
  static bool read(TextReader& r, std::pair<A, B>& out) {
    if (!r.begin_array(expecting)) return false;
    bool first = true;
    for (std::size_t i = 0; i < 2; ++i) {
      Step step = r.next_element(first);
      if (step == Step::failed) return false;
      // i is the number of elements found: "[7]" ends at i = 1 and is reported as length 1, with
      // the closing bracket counted in the column.
      if (step == Step::end) return r.fail_container(invalid_length_text(i, expecting), ']');
      if (!(i == 0 ? Codec<A>::read(r, out.first) : Codec<B>::read(r, out.second))) return false;
    }
    // A third element is refused here, because end_array accepts nothing but the closing bracket
    // after the second.
    return r.end_array();
  }
  static bool read(const Value& v, std::pair<A, B>& out, ValueReader& r) {
    if (!v.is_array()) return r.invalid_type(v, expecting);
    const std::size_t n = v.size();
    if (n < 2) return r.fail(invalid_length_text(n, expecting));
    if (!Codec<A>::read(v[0], out.first, r) || !Codec<B>::read(v[1], out.second, r)) return false;
    // Checked after both elements are read, so a fault inside one of them is reported ahead of the
    // surplus length. The text form finds its faults in the same order.
    if (n > 2) return r.fail(invalid_length_text(n, "fewer elements in array"));
    return true;
  }
};

// Enumerations with words: a string holding the word.
template <JsonEnum E>
struct Codec<E> {
  static constexpr const auto& words = enum_words_v<E>;

  // The first entry with the value wins when a value has several words; the others are then
  // accepted on reading only. A value without an entry gives an empty view.
  static std::string_view word_of(E v) {
    for (const auto& [value, word] : words) {
      if (value == v) return word;
    }
    return {};
  }
  static void write(Writer& w, E v) {
    std::string_view word = word_of(v);
    // The null written for a value without a word is not accepted by the reads below; only a
    // std::optional around the enumeration takes it, as empty.
    if (word.empty()) w.write_null();
    else w.write_string(word);
  }
  static bool to_value(E v, Value& out, std::string&) {
    std::string_view word = word_of(v);
    if (word.empty()) out = nullptr;
    else out = std::string(word);
    return true;
  }
  static bool read(TextReader& r, E& out) {
    // A bare word, or an object whose one key is the word and whose value is null.
    int c = r.peek();
    if (c == '"') {
      std::string word;
      return r.read_string(word) && match(word, out, r);
    }
    if (c != '{')
      return c < 0 ? r.fail_peek("EOF while parsing a value") : r.fail_peek("expected value");
    std::string word;
    bool first = true;
    // The expected text can stay empty: the brace has been seen already, so begin_object never
    // gets to use it.
    if (!r.begin_object("")) return false;
    Step step = r.next_key(first, word);
    if (step == Step::failed) return false;
    if (step == Step::end) return r.fail_peek("expected value");
    if (!match(word, out, r) || !r.colon() || !read_unit(r)) return false;
    // The closing brace is checked here first because end_object would word these faults
    // differently. A second member, as in {"a":null,"b":null}, gives "expected value".
    int close = r.peek();
    if (close < 0) return r.fail("EOF while parsing an object");
    if (close != '}') return r.fail("expected value");
    return r.end_object();
  }
  static bool read(const Value& v, E& out, ValueReader& r) {
    if (v.is_string()) return match(v.get_ref<const std::string&>(), out, r);
    if (!v.is_object()) return r.invalid_type(v, "string or map");
    // The size must be tested before begin() is dereferenced below, since an empty object has no
    // first member.
    if (v.size() != 1) return r.fail("invalid value: map, expected map with a single key");
    const auto& [word, value] = *v.get_ref<const Value::object_t&>().begin();
    if (!match(word, out, r)) return false;
    if (!value.is_null()) return r.invalid_type(value, "unit variant");
    return true;
  }

 private:
  template <typename Reader>
  static bool match(std::string_view word, E& out, Reader& r) {
    // Shared by both readers, which each offer fail. The comparison is exact, including case, and
    // out changes only on a match.
    for (const auto& [value, w] : words) {
      if (w == word) {
        out = value;
        return true;
      }
    }
    // The list of names is needed only for the message, so it is put together only after no word
    // has matched.
    std::array<std::string_view, std::tuple_size_v<std::decay_t<decltype(words)>>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = words[i].second;
    return r.fail(unknown_variant_text(word, names.data(), names.size()));
  }
  static bool read_unit(TextReader& r) {
    if (r.peek() == 'n') return r.read_null();
    return r.invalid_type("unit variant");
  }
};

// Base of a codec that converts through a generic value. Derived provides
//   static Value to_json(const T&);
//   static bool from_json(const Value&, T& out, ValueReader&);
template <typename T, typename Derived>
struct CodecViaValue {
  // Derived is known at compile time, so to_json and from_json are plain static calls. Its
  // functions are looked up only when these members are used, by which time Derived is complete.
  static void write(Writer& w, const T& v) { w.write_value(Derived::to_json(v)); }
  static bool to_value(const T& v, Value& out, std::string&) {
    out = Derived::to_json(v);
    return true;
  }
  static bool read(TextReader& r, T& out) {
    Value v;
    if (!r.parse_value(v)) return false;
    ValueReader vr;
    // The whole value has been consumed by now, so a conversion fault is given the position just
    // after the value, not that of the part at fault.
    if (!Derived::from_json(v, out, vr)) return r.fail(vr.error_text());
    return true;
  }
  static bool read(const Value& v, T& out, ValueReader& r) { return Derived::from_json(v, out, r); }
};

}  // namespace mvl::json
