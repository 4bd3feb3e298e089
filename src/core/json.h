#pragma once
// JSON text: the generic value, the strict and lenient parsers, the writers.
//
// The generic value is `json::Value` (nlohmann::json): objects keep their
// members in ascending byte order of the keys, and a number keeps its kind
// (unsigned integer, negative integer, floating point). Text is read by our
// own parser, whose error texts are those the whole program shows:
//
//   "EOF while parsing a value at line 1 column 0"
//   "duplicate field `a` at line 1 column 10"
//
// `parse` is strict (a key repeated in one object fails with "duplicate
// field `x`"); it reads stored files and portal bodies. `parse_lenient` keeps
// the last value of a repeated key; it reads the arguments of commands.
//
// Writing: `dump_compact` has no whitespace at all; `dump_pretty` indents by
// two spaces, writes "key": value, writes empty containers as {} and [] and
// ends without a line break. Strings escape only `"`, `\` and the control
// characters; floats come out in the shortest form that reads back to the
// same value, always with a fraction or an exponent (1.0, 1e16, 1e-7), and a
// value that is not finite comes out as null. A byte of a string that is not
// UTF-8 is written as U+FFFD, so the output is always valid JSON text.
//
// Records (plain structs) are read and written through core/json_record.h,
// which builds on the reader and writer classes at the end of this header.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace mvl::json {

using Value = nlohmann::json;

// Reads one JSON value; only whitespace may follow it. Refuses a repeated key.
Result<Value> parse(std::string_view text);
// Same, but a repeated key keeps its last value.
Result<Value> parse_lenient(std::string_view text);

std::string dump_compact(const Value& value);
std::string dump_pretty(const Value& value);

// The text as one JSON string literal, quotes included.
std::string quote(std::string_view text);

// The member `key` of an object; null when the key is missing or the value
// is no object.
const Value* member(const Value& object, std::string_view key);
// The member `key` when it is a string; null otherwise.
const std::string* text_member(const Value& object, std::string_view key);

// ---------------------------------------------------------------------------
// Building blocks of the record machinery (core/json_record.h) and of custom
// codecs. Ordinary callers need nothing below this line.

bool is_valid_utf8(std::string_view text);
// Length of the valid UTF-8 sequence that starts at text[i] (a byte of 0x80
// or more), or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// A number as the parser read it.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // negative_int
  double f = 0;         // floating
};

// What was found, in the words of reading errors: "integer `5`",
// "floating point `1.5`", "string \"abc\"", "boolean `true`", "unit value",
// "sequence", "map".
std::string describe(const Number& number);
std::string describe(const Value& value);
std::string describe_string(std::string_view text);

// Whether the number fits an integer of the given width (8, 16, 32 or 64
// bits); if not, `error` holds the reading error ("invalid type: floating
// point `1.5`, expected u32", "invalid value: integer `-1`, expected u64").
// When it fits, the value is `u` (unsigned_int) or `i` (negative_int).
bool integer_in_range(const Number& number, bool is_signed, int bits, std::string& error);
std::string integer_type_name(bool is_signed, int bits);  // "u32", "i64"

// Texts of reading errors.
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string duplicate_field_text(std::string_view key);  // "duplicate field `a`"
std::string missing_field_text(std::string_view key);    // "missing field `a`"
// "invalid length 3, expected struct NoteReceipt with 8 elements"
std::string invalid_length_text(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`, `c`"
std::string unknown_variant_text(std::string_view found, const std::string_view* words,
                                 std::size_t count);

// A number of a generic value, if it is one.
bool number_of(const Value& value, Number& out);

// Writes one JSON text, compact or pretty. Containers are written with
// begin_*, one key()/element() call before each member (with `first` true
// for the first one) and end_*(whether anything was written).
class Writer {
 public:
  enum class Layout { compact, pretty };
  explicit Writer(Layout layout);

  void write_null() { out_ += "null"; }
  void write_bool(bool value) { out_ += value ? "true" : "false"; }
  void write_unsigned(std::uint64_t value);
  void write_signed(std::int64_t value);
  void write_double(double value);
  void write_string(std::string_view text);
  void write_value(const Value& value);

  void begin_object();
  void key(std::string_view key, bool first);
  void end_object(bool any);
  void begin_array();
  void element(bool first);
  void end_array(bool any);

  // Records the first failure; the text written is then discarded.
  void fail(std::string message);
  bool failed() const { return failed_; }
  const std::string& error_text() const { return error_; }

  std::string take() { return std::move(out_); }

 private:
  void newline_indent();

  std::string out_;
  bool pretty_;
  int depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

enum class Duplicates { refuse, keep_last };

// One step through a container: another member follows, the container ends
// (its closing bracket not yet consumed), or the text is faulty.
enum class Step { item, end, failed };

// Reads JSON text token by token, with positions. Every reading function
// skips leading whitespace and returns false on a fault, whose text (with
// " at line L column C") is then in error_text().
class TextReader {
 public:
  explicit TextReader(std::string_view text, Duplicates duplicates = Duplicates::refuse);

  // The next byte after whitespace, or -1 at the end of the text.
  int peek();

  bool read_null();  // "null"; other values: wrong type, expected "unit"
  bool read_bool(bool& out);
  bool read_string(std::string& out, std::string_view expecting = "a string");
  bool read_number(Number& out, std::string_view expecting);
  bool parse_value(Value& out);  // any value, duplicates per the reader's rule
  bool skip_value();             // any value, repeated keys allowed

  // `expecting` names what the caller wanted, for the wrong-type error.
  bool begin_array(std::string_view expecting);
  Step next_element(bool& first);
  bool end_array();  // after Step::end, or after the caller's last element
  bool begin_object(std::string_view expecting);
  Step next_key(bool& first, std::string& key);
  bool colon();
  bool end_object();  // after Step::end

  // Only whitespace remains.
  bool end();

  // The value at the cursor has the wrong type: consumes a scalar and fails
  // with "invalid type: {found}, expected {expecting}".
  bool invalid_type(std::string_view expecting);
  // Fails at the cursor (after what was consumed).
  bool fail(std::string_view message);
  // Fails with a container-level fault (duplicate or missing field, wrong
  // length): the position is taken after whitespace and, when it follows,
  // the container's closing bracket.
  bool fail_container(std::string_view message, char close);
  // Fails at the next byte (its 1-based column).
  bool fail_peek(std::string_view message);

  Duplicates duplicates() const { return duplicates_; }
  const std::string& error_text() const { return error_; }

 private:
  bool fail_at(std::size_t index, std::string_view message);
  bool eat_ident(std::string_view rest);
  bool parse_str(std::string& out);
  bool parse_escape(std::string& out);
  bool decode_hex(std::uint16_t& out);
  bool parse_number(bool positive, Number& out);
  bool parse_any(Value* out);
  bool enter();
  void leave() { ++remaining_depth_; }

  std::string_view text_;
  std::size_t index_ = 0;
  Duplicates duplicates_;
  int remaining_depth_ = 128;
  std::string error_;
};

// Collects the fault of reading from a generic value (no position).
class ValueReader {
 public:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  // "invalid type: {describe(found)}, expected {expecting}"
  bool invalid_type(const Value& found, std::string_view expecting);
  const std::string& error_text() const { return error_; }

 private:
  std::string error_;
};

}  // namespace mvl::json
