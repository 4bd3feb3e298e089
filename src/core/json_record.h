#pragma once
// Records as JSON: declaring a struct's fields once, and writing and reading
// it (and any value made of the supported types) by those declarations.
//
// Declaring a record: a constexpr function `json_record` right after the
// struct, in the struct's namespace (it is found by argument-dependent
// lookup). It lists the fields in the order they are written:
//
//   struct NoteReceipt {
//     std::string kind;
//     std::string project;
//     std::optional<std::string> column;
//     std::optional<std::string> title_msg;
//     std::vector<std::string> tags;
//     std::uint64_t digest_interval_hours = 24;
//     std::filesystem::path workspace_root;
//     std::int64_t team_id = 0;
//   };
//
//   constexpr auto json_record(NoteReceipt*) {
//     using R = NoteReceipt;
//     using namespace json::fields;
//     return record("NoteReceipt",                          // "struct NoteReceipt" in errors
//         required("kind", &R::kind),                       // must be present when read
//         required("project", &R::project),
//         nullable("column", &R::column),                   // optional; written null when absent
//         omitted("title_msg", &R::title_msg),              // optional; key left out when absent
//         omit_empty("tags", &R::tags),                     // left out when empty; missing = empty
//         defaulted("digest_interval_hours", &R::digest_interval_hours),  // missing = initialiser
//         defaulted("workspace_root", &R::workspace_root, [] { return default_root(); }),
//         required("team_id", &R::team_id).alias("teamId"));  // also read from "teamId"
//   }
//
// Enumerations spelled as fixed words declare their words the same way:
//
//   enum class Mode { kwel, agent, off };
//   constexpr auto json_enum(Mode*) {
//     return json::enum_words<Mode>({{Mode::kwel, "kwel"}, {Mode::agent, "agent"},
//                                    {Mode::off, "off"}});
//   }
//
// Using it (T is a record or any supported type: std::string, bool, the
// integer types, double, std::optional, std::vector (byte strings are
// std::vector<std::uint8_t>), std::map<std::string, T>, std::pair,
// std::filesystem::path, enums with words, records, json::Value):
//
//   Result<std::string> json::write_compact(value)   records: keys in declaration order
//   Result<std::string> json::write_pretty(value)    two-space layout of stored files
//   Result<json::Value> json::to_value(value)        generic value: keys in byte order
//   Result<T> json::read_text<T>(text)     strict: repeated keys refused, errors with positions
//   Result<T> json::read_value<T>(value)   from a generic value (command arguments)
//
// Writing fails only for a path that is not valid UTF-8 ("path contains
// invalid UTF-8 characters"). Reading a record skips unknown keys, refuses a
// key given twice ("duplicate field `x`") and reports the first required
// field missing, in declaration order ("missing field `x`"). A record is also
// read from an array of its values in field order; the array may stop once
// every remaining field is optional or defaulted ("invalid length 3,
// expected struct NoteReceipt with 8 elements"); a longer array fails
// ("invalid length 9, expected fewer elements in array"; from text: the
// parser's "trailing characters").
//
// A type with its own JSON rules has its own codec (core/json_codec.h).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json.h"
#include "core/json_codec.h"
#include "core/result.h"

namespace mvl::json {

// ---------------------------------------------------------------------------
// Field declarations

enum class Presence { required, nullable, omitted, omit_empty, defaulted };

template <typename R, typename M, Presence P>
struct Field {
  using record_type = R;
  using member_type = M;
  static constexpr Presence presence = P;

  std::string_view key;
  M R::*member;
  std::string_view alias_key{};
  M (*make_default)() = nullptr;

  // A second key that reads into the same field (never written).
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.alias_key = other;
    return f;
  }
};

template <typename R, typename... F>
struct RecordFields {
  std::string_view name;
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

namespace fields {

template <typename R, typename M>
constexpr auto required(std::string_view key, M R::*member) {
  return Field<R, M, Presence::required>{key, member};
}
template <typename R, typename M>
constexpr auto nullable(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value, "a nullable field is a std::optional");
  return Field<R, M, Presence::nullable>{key, member};
}
template <typename R, typename M>
constexpr auto omitted(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value, "an omitted field is a std::optional");
  return Field<R, M, Presence::omitted>{key, member};
}
template <typename R, typename M>
constexpr auto omit_empty(std::string_view key, M R::*member) {
  return Field<R, M, Presence::omit_empty>{key, member};
}
// Missing: the value the member has in a value-initialised record.
template <typename R, typename M>
constexpr auto defaulted(std::string_view key, M R::*member) {
  return Field<R, M, Presence::defaulted>{key, member};
}
// Missing: make_default().
template <typename R, typename M>
constexpr auto defaulted(std::string_view key, M R::*member,
                         std::type_identity_t<M (*)()> make_default) {
  return Field<R, M, Presence::defaulted>{key, member, {}, make_default};
}

template <typename First, typename... F>
constexpr auto record(std::string_view name, First first, F... more) {
  using R = typename First::record_type;
  static_assert((std::is_same_v<R, typename F::record_type> && ...),
                "all fields belong to one record");
  return RecordFields<R, First, F...>{name, {first, more...}};
}

}  // namespace fields

using namespace fields;  // NOLINT: json::required etc. are the declaration words

template <typename R>
concept JsonRecord = requires {
  json_record(static_cast<R*>(nullptr));
};
template <JsonRecord R>
inline constexpr auto record_fields_v = json_record(static_cast<R*>(nullptr));

// ---------------------------------------------------------------------------
// Entry points

template <typename T>
Result<std::string> write_compact(const T& value) {
  Writer w(Writer::Layout::compact);
  Codec<T>::write(w, value);
  if (w.failed()) return Error{w.error_text()};
  return w.take();
}

template <typename T>
Result<std::string> write_pretty(const T& value) {
  Writer w(Writer::Layout::pretty);
  Codec<T>::write(w, value);
  if (w.failed()) return Error{w.error_text()};
  return w.take();
}

template <typename T>
Result<Value> to_value(const T& value) {
  Value out;
  std::string error;
  if (!Codec<T>::to_value(value, out, error)) return Error{std::move(error)};
  return out;
}

template <typename T>
Result<T> read_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end()) return Error{r.error_text()};
  return out;
}

template <typename T>
Result<T> read_value(const Value& value) {
  ValueReader r;
  T out{};
  if (!Codec<T>::read(value, out, r)) return Error{r.error_text()};
  return out;
}

// Records: an object in declaration order, or an array in field order.
template <JsonRecord R>
struct Codec<R> {
  static constexpr const auto& desc = record_fields_v<R>;
  static constexpr std::size_t size = std::decay_t<decltype(desc)>::size;

  static void write(Writer& w, const R& rec) {
    w.begin_object();
    bool first = true;
    std::apply([&](const auto&... f) { (write_field(w, rec, f, first), ...); }, desc.fields);
    w.end_object(!first);
  }

  static bool to_value(const R& rec, Value& out, std::string& error) {
    out = Value::object();
    return std::apply([&](const auto&... f) { return (field_to_value(rec, f, out, error) && ...); },
                      desc.fields);
  }

  static bool read(TextReader& r, R& rec) {
    rec = R{};
    int c = r.peek();
    if (c == '{') return read_object(r, rec);
    if (c == '[') return read_array(r, rec);
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type(struct_name());
  }

  static bool read(const Value& v, R& rec, ValueReader& r) {
    rec = R{};
    if (v.is_object()) return read_object(v, rec, r);
    if (v.is_array()) return read_array(v, rec, r);
    return r.invalid_type(v, struct_name());
  }

 private:
  static std::string struct_name() { return "struct " + std::string(desc.name); }
  static std::string struct_with_length() {
    return struct_name() + " with " + std::to_string(size) + " elements";
  }

  template <typename F>
  static bool skipped(const R& rec, const F& f) {
    const auto& v = rec.*(f.member);
    if constexpr (F::presence == Presence::omitted) return !v.has_value();
    else if constexpr (F::presence == Presence::omit_empty) return v.empty();
    else return false;
  }

  template <typename F>
  static void write_field(Writer& w, const R& rec, const F& f, bool& first) {
    if (skipped(rec, f)) return;
    w.key(f.key, first);
    first = false;
    Codec<typename F::member_type>::write(w, rec.*(f.member));
  }

  template <typename F>
  static bool field_to_value(const R& rec, const F& f, Value& out, std::string& error) {
    if (skipped(rec, f)) return true;
    return Codec<typename F::member_type>::to_value(rec.*(f.member), out[std::string(f.key)],
                                                    error);
  }

  // A field that did not occur: false when it is required.
  template <typename F>
  static bool fill_missing(R& rec, const F& f) {
    if constexpr (F::presence == Presence::required) {
      return false;
    } else if constexpr (F::presence == Presence::defaulted) {
      if (f.make_default) rec.*(f.member) = f.make_default();
      return true;
    } else {
      rec.*(f.member) = typename F::member_type{};
      return true;
    }
  }

  static int find_field(std::string_view key) {
    int found = -1;
    int i = 0;
    std::apply(
        [&](const auto&... f) {
          ((f.key == key || (!f.alias_key.empty() && f.alias_key == key) ? (found = i, true)
                                                                         : (++i, false)) ||
           ...);
        },
        desc.fields);
    return found;
  }

  // Calls fn(field) for the field at a run-time index.
  template <typename Fn>
  static bool with_field(int index, Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      ((index == static_cast<int>(I) && (ok = fn(std::get<I>(desc.fields)), true)) || ...);
      return ok;
    }
    (std::make_index_sequence<size>{});
  }

  static std::string_view key_at(int index) {
    std::string_view key;
    with_field(index, [&](const auto& f) {
      key = f.key;
      return true;
    });
    return key;
  }

  // The first required field that did not occur, or empty.
  static std::string_view first_missing(R& rec, const std::array<bool, size>& seen) {
    std::string_view missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((seen[i++] || fill_missing(rec, f) || (missing = f.key, false)) && ...);
        },
        desc.fields);
    return missing;
  }

  static bool read_object(TextReader& r, R& rec) {
    if (!r.begin_object("")) return false;
    std::array<bool, size> seen{};
    std::string key;
    for (bool first = true;;) {
      Step step = r.next_key(first, key);
      if (step == Step::failed) return false;
      if (step == Step::end) break;
      const int index = find_field(key);
      if (index < 0) {
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen[static_cast<std::size_t>(index)])
        return r.fail_container(duplicate_field_text(key_at(index)), '}');
      seen[static_cast<std::size_t>(index)] = true;
      if (!r.colon()) return false;
      if (!with_field(index, [&](const auto& f) {
            return Codec<typename std::decay_t<decltype(f)>::member_type>::read(r, rec.*(f.member));
          }))
        return false;
    }
    if (!r.end_object()) return false;
    std::string_view missing = first_missing(rec, seen);
    if (!missing.empty()) return r.fail(missing_field_text(missing));
    return true;
  }

  static bool read_array(TextReader& r, R& rec) {
    if (!r.begin_array("")) return false;
    bool first = true;
    bool ended = false;
    std::size_t count = 0;  // elements read
    auto element = [&](const auto& f) {
      if (!ended) {
        Step step = r.next_element(first);
        if (step == Step::failed) return false;
        ended = step == Step::end;
      }
      if (ended) {
        if (fill_missing(rec, f)) return true;
        return r.fail_container(invalid_length_text(count, struct_with_length()), ']');
      }
      ++count;
      using M = typename std::decay_t<decltype(f)>::member_type;
      return Codec<M>::read(r, rec.*(f.member));
    };
    if (!std::apply([&](const auto&... f) { return (element(f) && ...); }, desc.fields))
      return false;
    return r.end_array();
  }

  static bool read_object(const Value& v, R& rec, ValueReader& r) {
    std::array<bool, size> seen{};
    for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
      const int index = find_field(key);
      if (index < 0) continue;
      if (seen[static_cast<std::size_t>(index)]) return r.fail(duplicate_field_text(key_at(index)));
      seen[static_cast<std::size_t>(index)] = true;
      if (!with_field(index, [&](const auto& f) {
            using M = typename std::decay_t<decltype(f)>::member_type;
            return Codec<M>::read(item, rec.*(f.member), r);
          }))
        return false;
    }
    std::string_view missing = first_missing(rec, seen);
    if (!missing.empty()) return r.fail(missing_field_text(missing));
    return true;
  }

  static bool read_array(const Value& v, R& rec, ValueReader& r) {
    const auto& items = v.get_ref<const Value::array_t&>();
    std::size_t i = 0;
    auto element = [&](const auto& f) {
      const std::size_t index = i++;
      if (index >= items.size()) {
        if (fill_missing(rec, f)) return true;
        return r.fail(invalid_length_text(items.size(), struct_with_length()));
      }
      using M = typename std::decay_t<decltype(f)>::member_type;
      return Codec<M>::read(items[index], rec.*(f.member), r);
    };
    if (!std::apply([&](const auto&... f) { return (element(f) && ...); }, desc.fields))
      return false;
    if (items.size() > size)
      return r.fail(invalid_length_text(items.size(), "fewer elements in array"));
    return true;
  }
};

}  // namespace mvl::json
