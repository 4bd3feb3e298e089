#pragma once
// Small text routines over Markdown documents and the signed-in user's
// names: the head of a file, the first line of content of a note, a date at
// the start of a text, a one-line excerpt, the Markdown files of a folder;
// the lists of names by which workspace files may refer to the user come
// from workspace/identity_names.h.
// The project view reads milestones with `parse_day`; the day overview, the
// inbox counts, the knowledge listings and the curation build on the rest.
//
// Text is UTF-8; white space and trimming mean Unicode White_Space. Nothing
// here fails: a missing file, a bad date or an empty input gives none, the
// empty text, an empty list or 0. Pure functions but `read_file_head` and
// `count_markdown_entries`, which only read; any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/identity_names.h"

namespace mvl::files {
class Root;
}  // namespace mvl::files

namespace mvl {

// A calendar date without time zone (proleptic Gregorian).
struct Day {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  auto operator<=>(const Day&) const = default;
};

inline constexpr std::size_t kFileHeadBytes = 16384;
inline constexpr std::string_view kDefaultMilestoneLabel = "Kamień milowy";

// The file's first 16 KiB as text: at most 16,384 bytes from its start, cut
// back to the longest prefix that is valid UTF-8 (a character split by the
// limit, and everything from the first bad sequence on, are dropped). None
// when the file cannot be opened or read; an empty file gives "".
// Read beneath `root` (files/root.h): a link that leads out of it, a pipe
// or a device gives none. Without a root, beneath the file's own folder.
std::optional<std::string> read_file_head(const std::filesystem::path& root,
                                          const std::filesystem::path& path);
std::optional<std::string> read_file_head(const std::filesystem::path& path);
// As read_file_head, beneath a root already held open: a pass over many
// files of one folder opens it once.
std::optional<std::string> read_file_head(const files::Root& root, std::string_view rel);

// The first line of content after a front matter block: the block (opening
// "---" LF or "---" CR LF, closed by the first later line beginning with
// "---") is skipped as the front matter reader skips it, together with the
// rest of its closing line; then empty lines and quotations (">") are
// skipped and the first other line comes back trimmed. "" when none is left.
// Headings count as content.
std::string first_content_line(std::string_view text);

// The date written at the start of a trimmed text: its first 10 bytes when
// the text is longer and byte 10 begins a character, else the whole text,
// parsed completely as %Y-%m-%d (month and day of one or two digits).
std::optional<Day> parse_date_prefix(std::string_view text);

// A dated line such as a milestone: the date of the trimmed text and its
// label, the rest after byte 10 trimmed, stripped of its leading run of
// "-", ":", "·", "–", "—" and trimmed again; "Kamień milowy" when empty.
std::optional<std::pair<Day, std::string>> parse_day(std::string_view text);

// "%Y-%m-%d": four-digit year, two-digit month and day, zero-padded.
std::string format_day(const Day& day);

// The trimmed text on one line (LF becomes a space, CR stays); longer than
// 90 characters it is cut to 90, trimmed at the end and given "…".
std::string one_line_excerpt(std::string_view text);

// Regular files (links followed) directly in `folder` whose name ends with
// ".md" (exactly), is at least 3 bytes long and is not hidden. 0 when the
// folder cannot be listed.
std::size_t count_markdown_entries(const std::filesystem::path& folder);

}  // namespace mvl
