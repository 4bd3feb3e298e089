#pragma once
// Small text helpers shared by many modules: cutting a text to a number of
// characters, keeping or replacing classes of characters, folding Polish
// letters to ASCII, ASCII case, the characters of file-name slugs,
// hexadecimal digits, and splitting lines and list-like values.
//
// Texts are UTF-8; a character is one Unicode scalar value and every count
// here is in characters unless a function says otherwise. No helper splits
// a character or produces invalid UTF-8 (ill-formed input bytes are read as
// U+FFFD). The `push_` helpers append to a text the caller owns; the others
// return a new text. All are pure (push_clock_hex_digits reads the clock)
// and never fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// ---------------------------------------------------------------------------
// Cutting

// The UTF-8 byte-order mark some editors write at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The text without one leading byte-order mark (the text itself without one).
constexpr std::string_view without_byte_order_mark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// The first n characters; the whole text when it has n or fewer.
std::string take_chars(std::string_view text, std::size_t n);
// The text without its first n characters; empty when it has n or fewer.
std::string skip_chars(std::string_view text, std::size_t n);
// The longest run of leading characters whose length in UTF-16 code units is
// at most 120 (a character above U+FFFF counts 2). Stops at the first
// character that does not fit.
std::string truncate_utf16_120(std::string_view text);

// White space is Unicode White_Space.
std::string_view trim_whitespace(std::string_view text);
std::string_view trim_start_whitespace(std::string_view text);
std::string_view trim_end_whitespace(std::string_view text);
// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The same pieces joined by single spaces.
std::string collapse_whitespace(std::string_view text);
// Whether the text is empty or all white space.
bool is_blank(std::string_view text);
// The text without the slashes it ends with (a base address, a folder).
std::string_view strip_trailing_slashes(std::string_view text);
// ASCII white space only: space, tab, LF, CR, form feed, vertical tab.
bool is_ascii_space(char c);
std::string_view trim_ascii_whitespace(std::string_view text);

// ASCII case only ('A'..'Z' to 'a'..'z'; every other byte as it is): for
// names, extensions, schemes, hosts and header names, never for prose.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string ascii_lower(std::string_view text);
// Whether the two texts are equal when ASCII letters are lowered.
bool ascii_iequals(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Lines

// The lines of a text: split at each "\n", one "\r" before it dropped; a
// final line feed ends the last line and starts no empty one ("" has none).
// A "\r" not followed by "\n" stays in its line.
std::vector<std::string_view> split_lines(std::string_view text);
// The pieces between line feeds, kept exactly ("\r" too): as many as the
// text has line feeds plus one, so joining them with "\n" gives the text.
std::vector<std::string_view> split_at_line_feeds(std::string_view text);

// ---------------------------------------------------------------------------
// Keeping and replacing classes of characters
//
// Alphanumeric: a character Unicode classes as alphabetic or numeric (ż, ß,
// я, ٣, ²). A control character: U+0000..U+001F or U+007F..U+009F.

// Keeps only ASCII letters, ASCII digits, "_" and "-", then the first n of
// the kept characters ("ab c/d-é_1", 80 -> "abcd-_1").
std::string take_id_chars(std::string_view text, std::size_t n);
// Drops every character that is not alphanumeric, space, "-" or "_".
std::string keep_name_chars(std::string_view text);
// Alphanumerics, space, "-" and "_" as they are; every other character
// becomes one space.
void push_name_safe_chars(std::string_view text, std::string& out);
// Every control character (C0, DEL, C1) and the line and paragraph
// separators U+2028, U+2029 become one space each; all else unchanged: the
// text then stays on one line wherever it is shown or stored.
void push_without_control_chars(std::string_view text, std::string& out);

// ---------------------------------------------------------------------------
// Polish letters and slugs
//
// The folding table: Ą Ć Ę Ł Ń Ó Ś Ź Ż and their lower-case forms fold to
// A C E L N O S Z Z (same case). No other letter is folded.

// Each table letter becomes its ASCII letter of the same case.
std::string fold_polish_keep_case(std::string_view text);
// Table letters become their lower-case ASCII letter; every other character
// becomes the first character of its Unicode lower-case mapping.
void push_folded_lowercase(std::string_view text, std::string& out);
// Per character: fold a table letter to lower-case ASCII, take the full
// Unicode lower-case mapping, and append each resulting character when it is
// alphanumeric, else one "-" for it ("Zażółć Gęślą!" -> "zazolc-gesla-").
// Collapsing and trimming the dashes is the caller's business.
void push_slug_chars(std::string_view text, std::string& out);
// One character of a slug: itself when alphanumeric, else "-".
void push_slug_char(char32_t c, std::string& out);

// ---------------------------------------------------------------------------
// Names

// The name unchanged when it contains neither "/" nor "\", does not begin
// with ".", and ends with exactly ".md" (at least 3 bytes); else none.
std::optional<std::string> as_bare_md_name(std::string_view name);

// ---------------------------------------------------------------------------
// Digits

// Each byte as two lower-case hexadecimal digits, in order.
void push_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out);
void push_hex_bytes(std::string_view bytes, std::string& out);
// Appends `count` lower-case hexadecimal digits, each from its own reading of
// the system clock: (low 32 bits of the Unix seconds XOR the sub-second
// nanoseconds) & 0xF.
void push_clock_hex_digits(std::size_t count, std::string& out);
// Each number in decimal ("-" before a negative one), same order.
std::vector<std::string> ints_to_strings(std::span<const std::int32_t> numbers);

// ---------------------------------------------------------------------------
// List-like values

// The next extension of a PATHEXT-style value, consuming it from `rest`:
// the value is split at ";", each piece trimmed and lower-cased, and only
// non-empty pieces that begin with "." are yielded. None at the end.
//   std::string_view rest = value;
//   while (auto ext = next_pathext_extension(rest)) ...
std::optional<std::string> next_pathext_extension(std::string_view& rest);

}  // namespace mvl
