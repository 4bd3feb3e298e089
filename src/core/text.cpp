/*
 * Cuts, trims, splits, filters and folds UTF-8 text. Functions that judge characters walk the text
 * with CodePoints and cut at the byte offsets it reports; those that look for ASCII marks such as
 * line feeds or slashes work on bytes, since no byte of a multi-byte UTF-8 character equals an
 * ASCII one. Functions that return string views give pieces of the caller's buffer, which must
 * outlive them. The push functions append to `out` and keep what it already holds.
 */
#include "core/text.h"

#include <chrono>

#include "core/unicode.h"

namespace mvl {

namespace {

using unicode::CodePoints;

// The ASCII letter a Polish letter folds to (same case), or 0.
char polish_fold(char32_t c) {
  // Only the single code point forms match; a plain letter followed by a combining accent is two
  // code points and is not folded.
  switch (c) {
    case U'Ą':
      return 'A';
    case U'ą':
      return 'a';
    case U'Ć':
      return 'C';
    case U'ć':
      return 'c';
    case U'Ę':
      return 'E';
    case U'ę':
      return 'e';
    case U'Ł':
      return 'L';
    case U'ł':
      return 'l';
    case U'Ń':
      return 'N';
    case U'ń':
      return 'n';
    case U'Ó':
      return 'O';
    case U'ó':
      return 'o';
    case U'Ś':
      return 'S';
    case U'ś':
      return 's';
    case U'Ź':
      return 'Z';
    case U'ź':
      return 'z';
    case U'Ż':
      return 'Z';
    case U'ż':
      return 'z';
    default:
      return 0;
  }
}

bool is_name_char(char32_t c) {
  return c == U' ' || c == U'-' || c == U'_' || unicode::is_alphanumeric(c);
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

// ---------------------------------------------------------------------------
// Cutting

std::string take_chars(std::string_view text, std::size_t n) {
  // Cuts at the offset of character n, the same one `skip_chars` starts from, so the two divide a
  // text without gap or overlap.
  return unicode::lossy_utf8(text.substr(0, unicode::byte_offset_of_char(text, n)));
}

std::string skip_chars(std::string_view text, std::size_t n) {
  return unicode::lossy_utf8(text.substr(unicode::byte_offset_of_char(text, n)));
}

std::string truncate_utf16_120(std::string_view text) {
  std::size_t units = 0;
  auto it = CodePoints(text).begin();
  const auto end = CodePoints(text).end();
  for (; it != end; ++it) {
    // Code points from 0x10000 up take two UTF-16 units. The sum is tested before the iterator
    // moves on, so a character that would straddle the limit is left out whole: 119 letters and an
    // emoji make 121 units, and the cut falls after the letters.
    units += *it >= 0x10000 ? 2 : 1;
    if (units > 120) break;
  }
  return unicode::lossy_utf8(text.substr(0, it.offset()));
}

std::string_view trim_start_whitespace(std::string_view text) {
  for (auto it = CodePoints(text).begin(); it != CodePoints(text).end(); ++it)
    if (!unicode::is_whitespace(*it)) return text.substr(it.offset());
  return {};
}

std::string_view trim_end_whitespace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Walks back over continuation bytes to the lead byte, so that a character is judged and
    // dropped whole: for one of three bytes, `start` goes from end - 1 to end - 3.
    std::size_t start = end - 1;
    while (start > 0 && !unicode::is_char_boundary(text, start)) --start;
    std::size_t pos = start;
    const char32_t c = unicode::decode_next(text, pos);
    // A stray continuation byte decodes on its own; it is not white space.
    if (pos != end || !unicode::is_whitespace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_whitespace(std::string_view text) {
  return trim_end_whitespace(trim_start_whitespace(text));
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no word is open, so runs of white space, and white space at either end, give
  // no empty pieces.
  std::size_t start = std::string_view::npos;
  for (auto it = CodePoints(text).begin(); it != CodePoints(text).end(); ++it) {
    if (unicode::is_whitespace(*it)) {
      if (start != std::string_view::npos)
        pieces.push_back(text.substr(start, it.offset() - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = it.offset();
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (std::string_view word : split_whitespace(text)) {
    // The pieces are never empty, so an empty `out` can only mean the first word.
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A plain comparison depends on no locale and takes negative chars, which std::isspace does not.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// A final line feed ends the last line and opens no new one: "a\r\nb\n" gives "a" and "b", and an
// empty text gives no lines. A carriage return is dropped only before a line feed, so an
// unterminated last line keeps its own.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// Gives one piece more than there are line feeds: "a\n" gives "a" and "", and an empty text gives
// one empty piece. Carriage returns stay, so joining the pieces with line feeds restores the text
// exactly.
std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string_view trim_ascii_whitespace(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// ---------------------------------------------------------------------------
// Keeping and replacing classes of characters

std::string take_id_chars(std::string_view text, std::size_t n) {
  std::string out;
  for (char ch : text) {
    // The limit counts characters kept, not read: "a b/c" with n = 2 gives "ab". Bytes of
    // non-ASCII characters fall outside every range below and are dropped.
    if (out.size() >= n) break;
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (keep) out.push_back(ch);
  }
  return out;
}

std::string keep_name_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : CodePoints(text))
    if (is_name_char(c)) unicode::append_utf8(out, c);
  return out;
}

// Each refused character becomes a space, so words stay apart: "a/b" gives "a b", where
// `keep_name_chars` gives "ab".
void push_name_safe_chars(std::string_view text, std::string& out) {
  for (char32_t c : CodePoints(text)) unicode::append_utf8(out, is_name_char(c) ? c : U' ');
}

void push_without_control_chars(std::string_view text, std::string& out) {
  for (char32_t c : CodePoints(text)) {
    // The line and paragraph separators are not control characters in Unicode, so they are named
    // here; they break a line all the same.
    const bool breaks = unicode::is_control(c) || c == U'\u2028' || c == U'\u2029';
    unicode::append_utf8(out, breaks ? U' ' : c);
  }
}

// ---------------------------------------------------------------------------
// Polish letters and slugs

std::string fold_polish_keep_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : CodePoints(text)) {
    if (const char folded = polish_fold(c)) out.push_back(folded);
    else unicode::append_utf8(out, c);
  }
  return out;
}

void push_folded_lowercase(std::string_view text, std::string& out) {
  for (char32_t c : CodePoints(text)) {
    // The fold keeps the case, so its result still has to be lowered: 'Ł' gives 'L', then 'l'.
    if (const char folded = polish_fold(c)) out.push_back(ascii_lower(folded));
    else unicode::append_utf8(out, unicode::lower_first(c));
  }
}

// Dashes are neither merged nor trimmed here: "a, b" passed through character by character gives
// "a--b".
void push_slug_char(char32_t c, std::string& out) {
  if (unicode::is_alphanumeric(c)) unicode::append_utf8(out, c);
  else out.push_back('-');
}

void push_slug_chars(std::string_view text, std::string& out) {
  std::string lowered;
  for (char32_t c : CodePoints(text)) {
    if (const char folded = polish_fold(c)) {
      out.push_back(ascii_lower(folded));
      continue;
    }
    // Lowercasing one character can yield several code points, so the result is walked again and
    // each is kept or replaced by itself.
    lowered.clear();
    unicode::append_lower(lowered, c);
    for (char32_t l : CodePoints(lowered)) push_slug_char(l, out);
  }
}

// ---------------------------------------------------------------------------
// Names

std::optional<std::string> as_bare_md_name(std::string_view name) {
  // Both kinds of slash are refused on every platform, so the name cannot hold a folder.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return std::nullopt;
  // Refuses hidden names, "..", and also a bare ".md", so at least one character stands before the
  // extension. The extension test below minds case: "a.MD" is refused.
  if (!name.empty() && name.front() == '.') return std::nullopt;
  if (name.size() < 3 || name.substr(name.size() - 3) != ".md") return std::nullopt;
  return std::string(name);
}

// ---------------------------------------------------------------------------
// Digits

void push_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x3f gives '3', then 'f'.
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
}

void push_hex_bytes(std::string_view bytes, std::string& out) {
  // Viewed as unsigned bytes, because a negative char shifted right would give a negative index
  // into the digit table.
  push_hex_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()),
                 out);
}

void push_clock_hex_digits(std::size_t count, std::string& out) {
  using namespace std::chrono;
  for (std::size_t i = 0; i < count; ++i) {
    // The clock is read again for each digit, so the nanoseconds can differ from one to the next.
    // Only the low four bits of both parts count: seconds ending in 0x5 and nanoseconds ending in
    // 0x3 give 5 xor 3, the digit '6'.
    const auto since_epoch = system_clock::now().time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    const auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()));
    const std::uint32_t digit = (low ^ static_cast<std::uint32_t>(nanos)) & 0xF;
    out.push_back(kHexDigits[digit]);
  }
}

std::vector<std::string> ints_to_strings(std::span<const std::int32_t> numbers) {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (std::int32_t n : numbers) out.push_back(std::to_string(n));
  return out;
}

// ---------------------------------------------------------------------------
// List-like values

std::optional<std::string> next_pathext_extension(std::string_view& rest) {
  // `rest` is the caller's cursor, moved past each piece looked at, so repeated calls walk the
  // list. From ".COM;;exe; .Bat" the first call gives ".com", the second passes over the empty
  // piece and "exe" and gives ".bat", and the third gives nullopt.
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    // The last piece has no semicolon after it; emptying `rest` then is what ends the walk.
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    std::string ext = unicode::to_lower(trim_whitespace(piece));
    if (!ext.empty() && ext.front() == '.') return ext;
  }
  return std::nullopt;
}

}  // namespace mvl
