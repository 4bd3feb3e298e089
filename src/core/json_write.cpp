// The JSON writer, number forms, and the texts of reading errors.

#include <charconv>
#include <cmath>

#include <unicode/uchar.h>

#include "core/json.h"
#include "core/json_codec.h"

namespace mvl::json {
namespace {

// The shortest decimal digits that read back to the value, and the decimal
// exponent of the first digit (value = d.ddd x 10^exponent). Finite, non-zero.
struct Shortest {
  bool negative = false;
  // Significant digits without the decimal point and with no promise of a terminator, so read them
  // only up to length. The shortest form of a double needs at most 17.
  char digits[24] = {};
  int length = 0;
  // For 1500 the digits are "15", length is 2 and exponent is 3.
  int exponent = 0;
};

// Formats the value in scientific notation and takes that text apart: -0.00015 prints as
// "-1.5e-04" and gives negative, digits "15", exponent -4. Infinity and NaN would be picked up as
// letters in digits, so callers deal with them first.
Shortest shortest(double value) {
  char buf[48];
  // The longest result is 24 characters (sign, 17 digits, point, 'e', exponent sign, three
  // exponent digits), so buf cannot run out and the error code needs no check.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  Shortest s;
  const char* p = buf;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') s.digits[s.length++] = *p;
  }
  if (p < result.ptr) {
    ++p;  // 'e', then a sign and at least two digits
    const bool negative = *p == '-';
    // from_chars refuses a leading '+', so the sign is stepped over here and a minus is applied
    // after the digits are read.
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, result.ptr, s.exponent);
    if (negative) s.exponent = -s.exponent;
  }
  return s;
}

// The layout of floating-point numbers in JSON text: positional for values
// from 1e-5 up to below 1e16, else an exponent; always a fraction or an
// exponent ("1.0", "0.001", "1e16", "1.5e-7").
void append_double(std::string& out, double value) {
  // -0.0 compares equal to 0, so only signbit can tell the two apart and keep the sign in the
  // text.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const Shortest s = shortest(value);
  const std::string_view digits(s.digits, static_cast<std::size_t>(s.length));
  const int length = s.length;
  const int kk = s.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  // When not negative, k is the number of zeros between the last digit and the decimal point. For
  // 1500, kk is 4 and k is 2.
  const int k = kk - length;
  if (s.negative) out += '-';
  // Whole numbers: 1500 becomes "15" + "00" + ".0". 1e15 has kk 16 and still lands here; 1e16 has
  // kk 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, giving "12" + "." + "5".
    // Since k is negative here, at least one digit follows the point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Below one, -kk zeros follow the point: 0.001 has kk -2, giving "0." + "00" + "1". The
    // smallest power of ten written this way is 1e-5, with kk -4.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // A single digit gets no point, as in "1e16", because the exponent already marks the number as
    // floating. A positive exponent is written without a plus sign.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// A float as error texts show it: positional digits, never an exponent, and
// ".0" when there is no fraction ("300.0", "1.5", "0.0000001").
std::string float_text(double value) {
  // These three cases have to return before shortest(), which accepts neither NaN nor infinity.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const Shortest s = shortest(value);
  const std::string_view digits(s.digits, static_cast<std::size_t>(s.length));
  const int kk = s.exponent + 1;
  std::string out = s.negative ? "-" : "";
  // 300 has one digit and kk 3, so two zeros are added. There is no upper limit as in
  // append_double: 1e300 is spelled out with all its 301 digits.
  if (kk >= s.length) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - s.length), '0');
    out += ".0";
  } else if (kk > 0) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else {
    // 1e-7 has kk -6, so six zeros stand between the point and the 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

// Bytes that need no change are gathered as a run, from run up to i, and copied in one piece when
// an escape or the end is reached. Valid UTF-8 sequences stay in the run unescaped.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len != 0) {
        i += len;
        continue;
      }
    }
    // The pending run must go out before the replacement for byte i, or the output would be out of
    // order.
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // a byte that is not UTF-8: the replacement character
        }
    }
    // The byte at i has been replaced, so the next run starts just after it.
    run = ++i;
  }
  // If the last byte was escaped, run equals text.size(); substr allows that position and returns
  // an empty view.
  out.append(text.substr(run));
  out += '"';
}

// Decodes one code point of (assumed mostly valid) UTF-8; an invalid byte
// gives U+FFFD.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  // Needs i < text.size(). On return i has moved past what was decoded, by at least one byte, so a
  // caller's loop cannot stall.
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const std::size_t len = utf8_sequence_length(text, i);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: five, four or three for sequences of two,
  // three or four bytes. For C3 A9, 0x03 shifted left by six and joined with 0x29 gives U+00E9.
  std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += len;
  return cp;
}

// Characters that a quoted text in an error shows as \u{..}: control,
// format, private-use, unassigned and separator characters (except the
// space), and combining marks.
bool shown_escaped(std::uint32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // Tested apart from the switch because combining marks have general categories of their own that
  // the cases below do not list.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      // A no-break space (U+00A0), for example, is escaped, so it cannot be mistaken for a plain
      // space in a message.
      return cp != ' ';
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

Writer::Writer(Layout layout) : pretty_(layout == Layout::pretty) { out_.reserve(128); }

void Writer::write_unsigned(std::uint64_t value) {
  // The longest 64-bit values, signed or not, take 20 characters, so to_chars cannot fail here or
  // in write_signed.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
}

void Writer::write_signed(std::int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
}

void Writer::write_double(double value) {
  // JSON has no spelling for NaN or infinity. They turn into null without marking the writer as
  // failed.
  if (!std::isfinite(value)) {
    write_null();
    return;
  }
  append_double(out_, value);
}

void Writer::write_string(std::string_view text) { append_quoted(out_, text); }

// Calls itself for nested arrays and objects, so call depth follows the nesting of the value.
// Object members come out in the iteration order of the Value's own container.
void Writer::write_value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      write_null();
      return;
    case Value::value_t::boolean:
      write_bool(value.get<bool>());
      return;
    case Value::value_t::number_integer:
      write_signed(value.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      write_unsigned(value.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      write_double(value.get<double>());
      return;
    case Value::value_t::string:
      write_string(value.get_ref<const std::string&>());
      return;
    case Value::value_t::array: {
      const auto& items = value.get_ref<const Value::array_t&>();
      begin_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        element(i == 0);
        write_value(items[i]);
      }
      end_array(!items.empty());
      return;
    }
    case Value::value_t::object: {
      const auto& members = value.get_ref<const Value::object_t&>();
      begin_object();
      bool first = true;
      for (const auto& [key, member] : members) {
        // The loop variable key hides the method of the same name, hence this->.
        this->key(key, first);
        first = false;
        write_value(member);
      }
      end_object(!first);
      return;
    }
    // JSON has no byte strings, so binary data is written as an array of numbers from 0 to 255.
    case Value::value_t::binary: {
      const auto& bytes = value.get_binary();
      begin_array();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        element(i == 0);
        write_unsigned(bytes[i]);
      }
      end_array(!bytes.empty());
      return;
    }
  }
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

// Depth goes up before the members are written and down before the closing bracket, so members sit
// one level deeper than the bracket that closes them. Each begin call needs its matching end call.
void Writer::begin_object() {
  out_ += '{';
  ++depth_;
}

// The writer does not remember whether a member came before; the caller must pass first correctly
// or commas go missing or double up. The value has to be written right after this call.
void Writer::key(std::string_view key, bool first) {
  if (!first) out_ += ',';
  if (pretty_) newline_indent();
  append_quoted(out_, key);
  out_ += pretty_ ? ": " : ":";
}

// The caller passes whether a member was written. With none, the pretty layout stays "{}" on one
// line.
void Writer::end_object(bool any) {
  --depth_;
  if (pretty_ && any) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  out_ += '[';
  ++depth_;
}

// Writes only the comma and line break ahead of an element; the caller writes the element itself
// next.
void Writer::element(bool first) {
  if (!first) out_ += ',';
  if (pretty_) newline_indent();
}

void Writer::end_array(bool any) {
  --depth_;
  if (pretty_ && any) newline_indent();
  out_ += ']';
}

// Keeps the first message and ignores later ones. Writing is not stopped, so whoever takes the
// text has to ask failed() first, as write_compact and write_pretty do.
void Writer::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
}

// No failure check is needed: write_value replaces bad bytes and turns non-finite numbers into
// null rather than calling fail.
std::string dump_compact(const Value& value) {
  Writer w(Writer::Layout::compact);
  w.write_value(value);
  return w.take();
}

std::string dump_pretty(const Value& value) {
  Writer w(Writer::Layout::pretty);
  w.write_value(value);
  return w.take();
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// ---------------------------------------------------------------------------
// Descriptions and error texts

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::unsigned_int:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::negative_int:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::floating:
      break;
  }
  return "floating point `" + float_text(number.f) + "`";
}

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      // Each continue in this switch moves on the enclosing for loop, so only characters without a
      // short escape reach the code below it.
      case 0:
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (!shown_escaped(cp)) {
      // One consumed byte means next_code_point met an invalid byte, which must not be copied raw.
      // A genuine U+FFFD in the text takes three bytes and is copied like other characters.
      if (cp == 0xFFFD && i - start == 1) out += "\xEF\xBF\xBD";
      else out.append(text.substr(start, i - start));
      continue;
    }
    out += "\\u{";
    bool leading = true;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const std::uint32_t digit = (cp >> shift) & 0xF;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out += kHex[digit];
    }
    out += '}';
  }
  out += '"';
  return out;
}

// Returns false for a value that is not a number and leaves out as it was.
bool number_of(const Value& value, Number& out) {
  switch (value.type()) {
    case Value::value_t::number_unsigned:
      out = Number{Number::Kind::unsigned_int, value.get<std::uint64_t>(), 0, 0};
      return true;
    case Value::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      // A non-negative number is reported as unsigned_int however the Value stores it, so
      // negative_int always means below zero and 5 is treated the same in both forms.
      if (i >= 0) out = Number{Number::Kind::unsigned_int, static_cast<std::uint64_t>(i), 0, 0};
      else out = Number{Number::Kind::negative_int, 0, i, 0};
      return true;
    }
    case Value::value_t::number_float:
      out = Number{Number::Kind::floating, 0, 0, value.get<double>()};
      return true;
    default:
      return false;
  }
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "unit value";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      Number n;
      // The result can be ignored because the case labels admit only the three number types.
      number_of(value, n);
      return describe(n);
    }
    case Value::value_t::string:
      return describe_string(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "unit value";
}

std::string integer_type_name(bool is_signed, int bits) {
  std::string name(is_signed ? "i" : "u");
  name += std::to_string(bits);
  return name;
}

// Expects bits from 1 to 64, and sets error only when it returns false. For 8 bits the accepted
// ranges are -128 to 127 signed and 0 to 255 unsigned.
bool integer_in_range(const Number& number, bool is_signed, int bits, std::string& error) {
  const std::string name = integer_type_name(is_signed, bits);
  // Shifting a 64-bit value by 64 is undefined, so the full unsigned width gets its maximum from
  // ~0 instead.
  const std::uint64_t max = is_signed    ? (std::uint64_t{1} << (bits - 1)) - 1
                            : bits == 64 ? ~std::uint64_t{0}
                                         : (std::uint64_t{1} << bits) - 1;
  switch (number.kind) {
    case Number::Kind::unsigned_int:
      if (number.u <= max) return true;
      break;
    case Number::Kind::negative_int:
      // Every int64_t fits 64 signed bits, and testing that first avoids computing the lower bound
      // by a shift of 63 and a negation that would overflow. An unsigned target refuses all
      // negatives.
      if (is_signed && (bits == 64 || number.i >= -(std::int64_t{1} << (bits - 1)))) return true;
      break;
    case Number::Kind::floating:
      // A floating number is a type mismatch even when it has no fraction: 3.0 is refused for an
      // integer.
      error = invalid_type_text(describe(number), name);
      return false;
  }
  // For 300 read as 8 unsigned bits: "invalid value: integer `300`, expected u8".
  error = "invalid value: " + describe(number) + ", expected " + name;
  return false;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string duplicate_field_text(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string missing_field_text(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// words must point to at least count entries. The wording depends on count: none, one, two joined
// by "or", and from three on a list such as "expected one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view found, const std::string_view* words,
                                 std::size_t count) {
  std::string out = "unknown variant `" + std::string(found) + "`, ";
  if (count == 0) return out + "there are no variants";
  out += "expected ";
  if (count == 1) return out + "`" + std::string(words[0]) + "`";
  if (count == 2) return out + "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += words[i];
    out += "`";
  }
  return out;
}

bool ValueReader::invalid_type(const Value& found, std::string_view expecting) {
  return fail(invalid_type_text(describe(found), expecting));
}

// ---------------------------------------------------------------------------
// Codecs of floating point numbers and paths

bool Codec<double>::to_value(double v, Value& out, std::string&) {
  // Matches Writer::write_double, so both ways of writing give null. Such a null does not read
  // back as a double: number_of refuses it.
  if (std::isfinite(v)) out = v;
  else out = nullptr;
  return true;
}

bool Codec<double>::read(TextReader& r, double& out) {
  Number n;
  if (!r.read_number(n, "f64")) return false;
  // Integers are accepted for a floating field, so 3 reads as 3.0. Beyond 2^53 the conversion may
  // round to a nearby double.
  out = n.kind == Number::Kind::unsigned_int   ? static_cast<double>(n.u)
        : n.kind == Number::Kind::negative_int ? static_cast<double>(n.i)
                                               : n.f;
  return true;
}

bool Codec<double>::read(const Value& v, double& out, ValueReader& r) {
  Number n;
  if (!number_of(v, n)) return r.invalid_type(v, "f64");
  out = n.kind == Number::Kind::unsigned_int   ? static_cast<double>(n.u)
        : n.kind == Number::Kind::negative_int ? static_cast<double>(n.i)
                                               : n.f;
  return true;
}

namespace {
constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";
}

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
  // fail does not end the call. The string is still written, with replacement characters, and the
  // recorded error makes write_compact or write_pretty discard the text.
  if (!is_valid_utf8(v.native())) w.fail(std::string(kPathNotUtf8));
  w.write_string(v.native());
}

bool Codec<std::filesystem::path>::to_value(const std::filesystem::path& v, Value& out,
                                            std::string& error) {
  // Returning false here also ends the && chain over a record's fields, so the fields after this
  // one are not converted.
  if (!is_valid_utf8(v.native())) {
    error = kPathNotUtf8;
    return false;
  }
  out = v.native();
  return true;
}

bool Codec<std::filesystem::path>::read(TextReader& r, std::filesystem::path& out) {
  std::string text;
  if (!r.read_string(text, "path string")) return false;
  // The text is taken as it stands: an empty string gives an empty path, and nothing checks that
  // the path exists.
  out = std::move(text);
  return true;
}

bool Codec<std::filesystem::path>::read(const Value& v, std::filesystem::path& out,
                                        ValueReader& r) {
  if (!v.is_string()) return r.invalid_type(v, "path string");
  out = v.get_ref<const std::string&>();
  return true;
}

// Returns null both for a value that is not an object and for an absent key, but a key holding
// JSON null gives a non-null pointer. The pointer refers into object, so it must not outlive it or
// be kept across changes to it.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give null, so callers cannot tell them apart; an
// empty string gives a valid pointer. The lifetime rule of member applies here too.
const std::string* text_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace mvl::json
