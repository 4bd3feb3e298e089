// The JSON text reader: a recursive-descent parser that keeps its position,
// so that every fault names the line and column where it was found. Faults
// carry the texts and positions the program has always shown: the column is
// the number of bytes consumed on the line when the fault is raised, or the
// 1-based column of the next byte for faults found by looking ahead.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"

namespace mvl::json {
namespace {

// Texts raised from several places are named once, so that the same fault reads the same wherever
// it is found.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

// JSON allows just these four. std::isspace would also accept vertical tab and form feed, and
// depends on the locale.
bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Expects a code point that is no surrogate and at most 0x10FFFF, which parse_escape ensures. For
// example, 0xE9 gives the bytes C3 A9, and 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Gives -1 for any other character, which decode_hex uses to tell a bad digit from a zero.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number text that does not fit a double is too large (rather
// than too small): the decimal exponent of its first significant digit.
bool magnitude_above_one(std::string_view number) {
  // position counts the integer digits from the first non-zero one or, if there is none, goes down
  // by one for each zero after the point. "123e400" gives 3 + 400, so too large; "0.001e-400"
  // gives -2 - 400, so too small.
  std::size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  long long position = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') significant = true;
    if (significant) ++position;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (significant) break;
      if (number[i] != '0') significant = true;
      else --position;
    }
    while (i < number.size() && is_digit(number[i])) ++i;
  }
  long long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size() && is_digit(number[i]); ++i) {
      // The cap keeps an exponent of any length from overflowing, as the largest intermediate
      // value is about ten times the cap. It is far beyond what a double can hold, so capping
      // keeps the sign of the answer for ordinary numbers.
      exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

}  // namespace

// Returns the length of the multi-byte sequence at i, or 0 if it is malformed or cut short. i must
// lie inside the text. ASCII bytes also give 0, so both callers deal with them first.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t len = 0;
  // lo and hi bound the second byte only; the later ones may always be 0x80 to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // The narrower bounds refuse overlong forms after 0xF0 and code points above 0x10FFFF after
    // 0xF4; 0xA0 after 0xE0 likewise stops overlong forms.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the following bytes are looked at, since the sequence may be cut off by the
  // end of the text.
  if (i + len > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

// Steps over whole sequences, so a stray continuation byte is met as a lead byte and refused.
// Empty text is valid.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Positions and faults

TextReader::TextReader(std::string_view text, Duplicates duplicates)
    : text_(text), duplicates_(duplicates) {}

bool TextReader::fail_at(std::size_t index, std::string_view message) {
  const std::string_view before = text_.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto line =
      1 + std::count(before.begin(), before.begin() + static_cast<long>(line_start), '\n');
  error_ = fmt::format("{} at line {} column {}", message, line, index - line_start);
  return false;
}

bool TextReader::fail(std::string_view message) { return fail_at(index_, message); }

bool TextReader::fail_peek(std::string_view message) {
  // Adds one to name the byte ahead instead of the last one consumed. At the end of the text there
  // is none, so the position is held to the text size.
  return fail_at(std::min(index_ + 1, text_.size()), message);
}

// Steps over the closing bracket if it comes next, so that the column includes it. Any whitespace
// is skipped in either case, because peek moves the position.
bool TextReader::fail_container(std::string_view message, char close) {
  if (peek() == static_cast<unsigned char>(close)) ++index_;
  return fail(message);
}

// Skips whitespace for good, then returns the next byte without consuming it. The cast to unsigned
// char keeps a byte such as 0xFF from looking like the -1 that marks the end.
int TextReader::peek() {
  while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

bool TextReader::enter() {
  // The bracket that brings the counter to 0 is itself refused, so a counter of n allows n - 1
  // open levels. Callers check before consuming the bracket, so the fault names it.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

// ---------------------------------------------------------------------------
// Scalars

bool TextReader::eat_ident(std::string_view rest) {
  // The first letter has been consumed by the caller. Each byte is consumed before it is compared,
  // so for "nulx" the column is 4. What follows the word is not examined here; in "nullx" the x is
  // left to the next step.
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail(kEofValue);
    if (text_[index_++] != expected) return fail("expected ident");
  }
  return true;
}

bool TextReader::read_null() {
  const int c = peek();
  if (c == 'n') {
    ++index_;
    return eat_ident("ull");
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type("unit");
}

bool TextReader::read_bool(bool& out) {
  const int c = peek();
  if (c == 't' || c == 'f') {
    ++index_;
    // Set from the first letter, before the rest is checked, so out may have changed even when the
    // read fails.
    out = c == 't';
    return eat_ident(out ? "rue" : "alse");
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type("a boolean");
}

bool TextReader::read_string(std::string& out, std::string_view expecting) {
  const int c = peek();
  if (c == '"') {
    ++index_;
    // parse_str expects to start behind the opening quote. It clears out first, whereas a value of
    // another type leaves out as it was.
    return parse_str(out);
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type(expecting);
}

bool TextReader::read_number(Number& out, std::string_view expecting) {
  const int c = peek();
  if (c == '-') {
    // The sign is consumed here because parse_number starts at the first digit and steps back for
    // the sign itself.
    ++index_;
    return parse_number(false, out);
  }
  if (c >= '0' && c <= '9') return parse_number(true, out);
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type(expecting);
}

// Reads a scalar in full to describe it, so a syntax fault inside it is reported instead of the
// type, and the position ends up behind it. Arrays and objects are not entered, so there the
// position stays in front of the bracket. The result is false in every case.
bool TextReader::invalid_type(std::string_view expecting) {
  std::string found;
  const int c = peek();
  if (c == 'n') {
    ++index_;
    if (!eat_ident("ull")) return false;
    found = "unit value";
  } else if (c == 't' || c == 'f') {
    ++index_;
    if (!eat_ident(c == 't' ? "rue" : "alse")) return false;
    found = c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') ++index_;
    Number n;
    if (!parse_number(c != '-', n)) return false;
    found = describe(n);
  } else if (c == '"') {
    ++index_;
    std::string text;
    if (!parse_str(text)) return false;
    found = describe_string(text);
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return fail_peek("expected value");
  }
  return fail(invalid_type_text(found, expecting));
}

bool TextReader::parse_str(std::string& out) {
  out.clear();
  // run marks the start of plain text not yet copied. It is appended in one piece at an escape or
  // at the closing quote: ab\ncd is added as "ab", the decoded newline, then "cd".
  std::size_t run = index_;
  for (;;) {
    if (index_ >= text_.size()) return fail(kEofString);
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      out.append(text_.substr(run, index_ - run));
      ++index_;
      return true;
    }
    if (c == '\\') {
      out.append(text_.substr(run, index_ - run));
      ++index_;
      if (!parse_escape(out)) return false;
      // The escape has been decoded into out, so the next run starts behind it; otherwise its raw
      // text would be copied too.
      run = index_;
    } else if (c < 0x20) {
      // The bad byte is consumed first so that the column includes it.
      ++index_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c < 0x80) {
      ++index_;
    } else {
      const std::size_t len = utf8_sequence_length(text_, index_);
      if (len == 0) {
        ++index_;
        return fail("invalid unicode code point");
      }
      // Moves over the whole sequence, as its continuation bytes would be refused if taken as lead
      // bytes.
      index_ += len;
    }
  }
}

bool TextReader::decode_hex(std::uint16_t& out) {
  // The index never exceeds the size, so the subtraction cannot wrap. With fewer than four bytes
  // left, the fault is placed at the end of the text.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(kEofString);
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[index_ + static_cast<std::size_t>(k)]);
    valid = valid && digit >= 0;
    // A bad digit counts as 0 just to finish the loop. All four bytes are consumed before the
    // fault is raised, so the column is the same whichever digit was wrong.
    value = value * 16 + std::max(digit, 0);
  }
  index_ += 4;
  if (!valid) return fail("invalid escape");
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return fail(kEofString);
  // The backslash is already behind the index. An unknown letter is consumed too and so counts in
  // the column.
  const char c = text_[index_++];
  switch (c) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint16_t first = 0;
  if (!decode_hex(first)) return false;
  // A trailing surrogate cannot come first. Letting it through would make append_utf8 produce
  // bytes that are not valid UTF-8.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A character beyond the BMP: a second escape with the trailing surrogate.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return fail(kEofString);
    if (text_[index_++] != expected) return fail("unexpected end of hex escape");
  }
  std::uint16_t second = 0;
  if (!decode_hex(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
  // Each half supplies ten bits: D83D and DE00 give 0xF400 | 0x200 = 0xF600, and adding 0x10000
  // makes 0x1F600. It has to be an addition, because the joined bits can already reach 0x10000 and
  // above.
  append_utf8(out, ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                    static_cast<std::uint32_t>(second - 0xDC00)) +
                       0x10000);
  return true;
}

// At the first digit (after the sign of a negative number).
bool TextReader::parse_number(bool positive, Number& out) {
  // start takes in the minus sign, so the text later given to from_chars carries its own sign.
  const std::size_t start = positive ? index_ : index_ - 1;
  const auto more = [&] { return index_ < text_.size(); };
  if (!more()) return fail(kEofValue);
  const char first = text_[index_++];
  std::uint64_t significand = 0;
  bool floating = false;
  if (first == '0') {
    // A leading zero must stand alone before the point or exponent, so "01" is refused while "0.1"
    // passes.
    if (more() && is_digit(text_[index_])) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    for (; more() && is_digit(text_[index_]); ++index_) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      if (floating) continue;
      // Tests for overflow before multiplying. With 1844674407370955161 so far, a digit 5 still
      // fits in 64 bits, but a 6 does not. From then on digits are only skipped, and the value is
      // taken from the text as a double.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) floating = true;
      else significand = significand * 10 + digit;
    }
  } else {
    return fail(kInvalidNumber);
  }
  if (more() && text_[index_] == '.') {
    ++index_;
    std::size_t digits = 0;
    for (; more() && is_digit(text_[index_]); ++index_) ++digits;
    // A point needs a digit after it: "1." at the end of the text is reported as an early end,
    // "1.x" as an invalid number.
    if (digits == 0) return fail_peek(more() ? kInvalidNumber : kEofValue);
    floating = true;
  }
  if (more() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (more() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (!more()) return fail(kEofValue);
    if (!is_digit(text_[index_++])) return fail(kInvalidNumber);
    while (more() && is_digit(text_[index_])) ++index_;
    floating = true;
  }

  if (!floating) {
    // 2^63, the magnitude of the lowest std::int64_t. One more, as in -9223372036854775809, no
    // longer fits and becomes floating.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (positive) {
      out = Number{Number::Kind::unsigned_int, significand, 0, 0};
    } else if (significand == 0 || significand > kMinMagnitude) {
      // "-0" and integers below the i64 range read as floating point.
      out = Number{Number::Kind::floating, 0, 0, -static_cast<double>(significand)};
    } else {
      // The lowest value is picked directly because its magnitude does not fit std::int64_t, so it
      // cannot be formed by negating a converted one.
      const std::int64_t value = significand == kMinMagnitude
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(significand);
      out = Number{Number::Kind::negative_int, 0, value, 0};
    }
    return true;
  }

  const std::string_view digits = text_.substr(start, index_ - start);
  double value = 0;
  // The syntax has been checked above, so this only converts. from_chars ignores the locale, so
  // the point is the decimal separator everywhere.
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // The error code covers both ends of the range, so the text has to decide: 1e400 is a fault,
    // while 1e-400 becomes zero and keeps its sign.
    if (magnitude_above_one(digits)) return fail("number out of range");
    value = positive ? 0.0 : -0.0;
  } else if (result.ec != std::errc() || !std::isfinite(value)) {
    return fail("number out of range");
  }
  out = Number{Number::Kind::floating, 0, 0, value};
  return true;
}

// ---------------------------------------------------------------------------
// Containers

bool TextReader::begin_array(std::string_view expecting) {
  const int c = peek();
  if (c == '[') {
    if (!enter()) return false;
    ++index_;
    return true;
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type(expecting);
}

// Stops in front of an element or of the closing bracket, which it leaves for end_array. A comma
// is required before each element but the first, and first is cleared here, so callers must pass
// the same variable every round.
Step TextReader::next_element(bool& first) {
  const int c = peek();
  if (c < 0) {
    fail_peek(kEofList);
    return Step::failed;
  }
  if (c == ']') return Step::end;
  if (first) {
    first = false;
    return Step::item;
  }
  if (c != ',') {
    fail_peek("expected `,` or `]`");
    return Step::failed;
  }
  ++index_;
  const int next = peek();
  // Found with the comma consumed, so the fault names the bracket after it.
  if (next == ']') {
    fail_peek(kTrailingComma);
    return Step::failed;
  }
  if (next < 0) {
    fail_peek(kEofValue);
    return Step::failed;
  }
  return Step::item;
}

bool TextReader::end_array() {
  // Gives back the level taken by enter in begin_array or parse_any. This is skipped after a
  // fault, so a reader that has failed must not be used further.
  leave();
  const int c = peek();
  if (c == ']') {
    ++index_;
    return true;
  }
  // Reached when a caller stops before the list does, as the pair codec does after two elements.
  // In [1,2,3] the fault then names the 3 behind the comma.
  if (c == ',') {
    ++index_;
    return fail_peek(peek() == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return fail_peek(c < 0 ? kEofList : kTrailingCharacters);
}

bool TextReader::begin_object(std::string_view expecting) {
  const int c = peek();
  if (c == '{') {
    if (!enter()) return false;
    ++index_;
    return true;
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type(expecting);
}

// On item the key is decoded and the colon still lies ahead, so colon must follow before the value
// is read. key is overwritten each time.
Step TextReader::next_key(bool& first, std::string& key) {
  int c = peek();
  if (c == '}') return Step::end;
  if (c < 0) {
    fail_peek(kEofObject);
    return Step::failed;
  }
  // A comma before the first key is not consumed here; it falls through and is refused as a key
  // that is not a string.
  if (c == ',' && !first) {
    ++index_;
    c = peek();
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `}`");
    return Step::failed;
  }
  if (c == '"') {
    ++index_;
    return parse_str(key) ? Step::item : Step::failed;
  }
  fail_peek(c == '}' ? kTrailingComma : c < 0 ? kEofValue : "key must be a string");
  return Step::failed;
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    ++index_;
    return true;
  }
  return fail_peek(c < 0 ? kEofObject : "expected `:`");
}

bool TextReader::end_object() {
  leave();
  const int c = peek();
  if (c == '}') {
    ++index_;
    return true;
  }
  // A comma here means that the caller expected no more members; it is reported as trailing even
  // when another key follows.
  return fail_peek(c == ',' ? kTrailingComma : c < 0 ? kEofObject : kTrailingCharacters);
}

// To be called after the outermost value. Whitespace may follow it, anything else is a fault.
bool TextReader::end() {
  if (peek() >= 0) return fail_peek(kTrailingCharacters);
  return true;
}

// ---------------------------------------------------------------------------
// Generic values

bool TextReader::parse_value(Value& out) { return parse_any(&out); }
// Applies the same syntax and depth checks as parse_value but keeps nothing of the containers it
// passes.
bool TextReader::skip_value() { return parse_any(nullptr); }

// Reads any value into *out, or only checks it when out is null (then a
// repeated key is never a fault).
bool TextReader::parse_any(Value* out) {
  // Calls itself for nested values, and enter limits how deep that goes, so deeply nested input
  // ends in a fault rather than using up the stack.
  const int c = peek();
  switch (c) {
    case -1:
      return fail_peek(kEofValue);
    case 'n':
      ++index_;
      if (!eat_ident("ull")) return false;
      if (out) *out = nullptr;
      return true;
    case 't':
    case 'f':
      ++index_;
      if (!eat_ident(c == 't' ? "rue" : "alse")) return false;
      if (out) *out = c == 't';
      return true;
    case '"': {
      ++index_;
      std::string text;
      if (!parse_str(text)) return false;
      if (out) *out = std::move(text);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      ++index_;
      // Filled locally and moved to *out only after the closing bracket, so a fault inside leaves
      // *out as it was. When skipping, it stays empty.
      Value array = Value::array();
      auto& items = array.get_ref<Value::array_t&>();
      for (bool first = true;;) {
        const Step step = next_element(first);
        if (step == Step::failed) return false;
        if (step == Step::end) break;
        if (out) {
          // The address is used only during this call. The next emplace_back may move the
          // elements, but by then this one is complete.
          if (!parse_any(&items.emplace_back())) return false;
        } else if (!parse_any(nullptr)) {
          return false;
        }
      }
      if (!end_array()) return false;
      if (out) *out = std::move(array);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      ++index_;
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      std::string key;
      for (bool first = true;;) {
        const Step step = next_key(first, key);
        if (step == Step::failed) return false;
        if (step == Step::end) break;
        Value* slot = nullptr;
        if (out) {
          // For a repeated key this gives the existing member, and under keep_last the new value
          // replaces it whole: {"a":1,"a":2} yields 2.
          auto [it, inserted] = members.try_emplace(key);
          if (!inserted && duplicates_ == Duplicates::refuse)
            return fail_container(duplicate_field_text(key), '}');
          slot = &it->second;
        }
        if (!colon() || !parse_any(slot)) return false;
      }
      if (!end_object()) return false;
      if (out) *out = std::move(object);
      return true;
    }
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') ++index_;
    Number n;
    if (!parse_number(c != '-', n)) return false;
    if (out) {
      // Keeps the kind found by the parser, so 5 is stored unsigned, -5 signed and 5.0 as a
      // double; codecs reading from the Value can still tell them apart.
      switch (n.kind) {
        case Number::Kind::unsigned_int:
          *out = n.u;
          break;
        case Number::Kind::negative_int:
          *out = n.i;
          break;
        case Number::Kind::floating:
          *out = n.f;
          break;
      }
    }
    return true;
  }
  return fail_peek("expected value");
}

Result<Value> parse(std::string_view text) {
  TextReader reader(text, Duplicates::refuse);
  Value value;
  // end is tried only after the value was read, so the error text is that of the first fault.
  // Without it, text such as "1 2" would pass as 1.
  if (!reader.parse_value(value) || !reader.end()) return Error{reader.error_text()};
  return value;
}

Result<Value> parse_lenient(std::string_view text) {
  // Differs from parse in repeated keys alone; every syntax fault is still refused.
  TextReader reader(text, Duplicates::keep_last);
  Value value;
  if (!reader.parse_value(value) || !reader.end()) return Error{reader.error_text()};
  return value;
}

}  // namespace mvl::json
