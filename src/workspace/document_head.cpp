/*
 * Reads the start of a file as valid UTF-8 and takes small facts out of Markdown text: the first
 * content line, a leading date with its label, a short excerpt. The read_file_head overloads
 * narrow step by step, from a path to a root and path to an open root and relative name, and the
 * last one does the reading. parse_day relies on parse_date_prefix and must split the text at the
 * same byte. The text routines keep no state, and failures come back as none, an empty text or 0.
 */
#include "workspace/document_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "core/fd.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kExcerptChars = 90;

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, because it indexes the table; parse_date_prefix checks the month before it
// calls. 1900 has 28 days in February, 2000 has 29.
unsigned days_in_month(int y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// One number of a date: `min`..`max` ASCII digits.
bool take_number(std::string_view& rest, std::size_t min, std::size_t max, long& out) {
  // Counting stops at `max`, so a digit too many stays in `rest` and fails the next step:
  // "20245-01-01" yields 2024, then finds "5" where "-" is needed. The small limits also keep
  // `out` from overflowing.
  std::size_t n = 0;
  while (n < rest.size() && n < max && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n < min) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) out = out * 10 + (rest[i] - '0');
  rest.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& rest, char c) {
  if (rest.empty() || rest.front() != c) return false;
  rest.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<std::string> read_file_head(const fs::path& path) {
  // A bare name such as "a.md" has no parent folder to serve as the root, so it gives none.
  if (!path.has_parent_path()) return std::nullopt;
  return read_file_head(path.parent_path(), path);
}

std::optional<std::string> read_file_head(const fs::path& root, const fs::path& path) {
  Result<std::string> rel = files::relative_inside(root, path);
  if (!rel.ok()) return std::nullopt;
  Result<files::Root> held = files::Root::open(root);
  if (!held.ok()) return std::nullopt;
  return read_file_head(held.value(), *rel);
}

std::optional<std::string> read_file_head(const files::Root& root, std::string_view rel) {
  Result<UniqueFd> opened = root.open_file(rel);
  if (!opened.ok()) return std::nullopt;
  const UniqueFd fd = std::move(opened).value();
  // The open descriptor is examined, not the path, so the file checked is the file read even if
  // the path is replaced meanwhile.
  struct stat st {};
  // Only regular files are read: a FIFO or a device would block or never end.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  bytes.reserve(4096);
  std::array<char, 4096> buf{};
  while (bytes.size() < kFileHeadBytes) {
    // A read may return fewer bytes than asked for, so the request shrinks to what the limit still
    // allows: with 16,000 bytes held, at most 384 more.
    const std::size_t want = std::min(buf.size(), kFileHeadBytes - bytes.size());
    const ssize_t got = ::read(fd.get(), buf.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(got));
  }
  // The longest valid prefix. Validating once finds the first bad sequence;
  // a cut at the limit only ever costs the last few bytes.
  std::size_t pos = 0;
  std::size_t valid_end = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {  // ASCII needs no decoding
      valid_end = ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = unicode::decode_next(bytes, pos);
    // The decoder returns U+FFFD for a bad sequence, but the file may also contain that character
    // itself. Only the exact bytes EF BF BD count as the real one; anything else ends the text at
    // `valid_end`, before the bad sequence.
    if (c == U'\uFFFD' && !(pos - start == 3 && bytes.compare(start, 3, "\xEF\xBF\xBD") == 0))
      break;
    valid_end = pos;
  }
  bytes.resize(valid_end);
  // Removed last, so a byte order mark counts towards the 16 KiB limit.
  if (bytes.starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
  return bytes;
}

std::string first_content_line(std::string_view text) {
  text = without_byte_order_mark(text);
  std::string_view body = text;
  std::size_t open = 0;
  if (text.starts_with("---\n")) {
    open = 4;
  } else if (text.starts_with("---\r\n")) {
    open = 5;
  }
  if (open != 0) {
    // Closed by the first later line that begins with "---", as the front
    // matter reader closes it; the rest of that line belongs to the body.
    const auto close = text.find("\n---", open);
    // Only the LF and three dashes are skipped, so a closing line "--- Title" yields "Title".
    // Without a closing line the body stays the whole text, and the opening "---" is itself the
    // first content line.
    if (close != std::string_view::npos) body = text.substr(close + 4);
  }
  std::size_t start = 0;
  while (start <= body.size()) {
    auto lf = body.find('\n', start);
    // A last line without LF ends at the end of the text; `start` then moves past the size and the
    // loop stops.
    if (lf == std::string_view::npos) lf = body.size();
    const auto line = trim_whitespace(body.substr(start, lf - start));
    if (!line.empty() && !line.starts_with('>')) return std::string(line);
    start = lf + 1;
  }
  return {};
}

std::optional<Day> parse_date_prefix(std::string_view text) {
  std::string_view candidate = text;
  // The cut is by bytes, so a short date must stand alone: "2024-1-5" parses, but "2024-1-5
  // Launch" is cut to "2024-1-5 L", and the leftover " L" gives none.
  if (text.size() >= 10 && unicode::is_char_boundary(text, 10)) candidate = text.substr(0, 10);
  long y = 0, m = 0, d = 0;
  std::string_view rest = candidate;
  if (!take_number(rest, 1, 4, y) || !take_char(rest, '-') || !take_number(rest, 1, 2, m) ||
      !take_char(rest, '-') || !take_number(rest, 1, 2, d) || !rest.empty())
    return std::nullopt;
  if (m < 1 || m > 12) return std::nullopt;
  const int year = static_cast<int>(y);
  const auto month = static_cast<unsigned>(m);
  if (d < 1 || static_cast<unsigned>(d) > days_in_month(year, month)) return std::nullopt;
  return Day{year, month, static_cast<unsigned>(d)};
}

std::optional<std::pair<Day, std::string>> parse_day(std::string_view text) {
  const auto trimmed = trim_whitespace(text);
  const auto date = parse_date_prefix(trimmed);
  if (!date) return std::nullopt;
  std::string_view rest;
  // The same test as in parse_date_prefix, so the label starts exactly where the date was cut. A
  // shorter text is all date and has no label.
  if (trimmed.size() >= 10 && unicode::is_char_boundary(trimmed, 10)) rest = trimmed.substr(10);
  rest = trim_whitespace(rest);
  // White space ends the run of separators: "-- : Launch" loses its two dashes and, after the
  // final trim, leaves ": Launch".
  for (;;) {
    bool cut = false;
    for (std::string_view sep : {"-", ":", "\u00B7", "\u2013", "\u2014"}) {
      if (rest.starts_with(sep)) {
        rest.remove_prefix(sep.size());
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  rest = trim_whitespace(rest);
  std::string label = rest.empty() ? std::string(kDefaultMilestoneLabel) : std::string(rest);
  return std::pair<Day, std::string>{*date, std::move(label)};
}

std::string format_day(const Day& day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", day.year, day.month, day.day);
  return buf;
}

std::string one_line_excerpt(std::string_view text) {
  std::string line(trim_whitespace(text));
  for (char& c : line)
    if (c == '\n') c = ' ';
  // Exactly 90 characters come back unchanged. A longer text ends up with at most 91, the ellipsis
  // included.
  if (unicode::char_count(line) <= kExcerptChars) return line;
  std::string cut(trim_end_whitespace(take_chars(line, kExcerptChars)));
  cut += "\u2026";
  return cut;
}

std::size_t count_markdown_entries(const fs::path& folder) {
  std::size_t count = 0;
  FolderListing listing(folder);
  while (auto entry = listing.next()) {
    const std::string name = path_text(entry->path().filename());
    if (name.size() < 3 || !name.ends_with(".md") || name.starts_with('.')) continue;
    // The file itself is looked at last, only for names that passed. A file named just ".md" is
    // long enough but counts as hidden.
    if (is_file_path(entry->path())) ++count;
  }
  return count;
}

}  // namespace mvl
