/*
 * Edits front matter by splitting a text into lines, finding the block among them and joining the
 * lines again, so each editor takes a whole text and returns a new one. The file steps read a
 * text, pass it through those editors one after another in memory and write once at the end, so a
 * failed read leaves the file untouched. No state is kept between calls, and the line views point
 * into the caller's text only while one editor runs.
 */
#include "workspace/front_matter_edit.h"

#include <array>
#include <ctime>
#include <vector>

#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kProjectStatuses = {"planning", "active", "on-hold",
                                                              "done", "archived"};
constexpr std::array<std::string_view, 6> kFileStatuses = {"new",  "draft", "review",
                                                           "done", "stale", "archived"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
  for (auto v : list)
    if (v == s) return true;
  return false;
}

// The LF goes between lines and not after the last one, so a final LF survives only as an empty
// last element of the list.
std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The opening and closing line indices: line 0 is exactly "---" or "---"
// CR, and the first line after it that begins with "---" closes, so an empty
// block ("---" directly followed by "---") is a block too.
struct Block {
  // Index of the closing line, at least 1, so inserting at this index puts a line directly above
  // it.
  std::size_t close = 0;
  bool crlf = false;
};

std::optional<Block> find_block(const std::vector<std::string_view>& lines) {
  if (lines.size() < 2) return std::nullopt;
  const bool crlf = lines[0] == "---\r";
  if (lines[0] != "---" && !crlf) return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i].starts_with("---")) return Block{i, crlf};
  return std::nullopt;
}

// The strict size test comes first so that the index after the key stays inside the view; a line
// holding just the key is refused there. Indented lines count too.
bool carries(std::string_view line, std::string_view key) {
  const auto rest = trim_start_whitespace(line);
  return rest.size() > key.size() && rest.starts_with(key) && rest[key.size()] == ':';
}

}  // namespace

bool is_settable_project_status(std::string_view status) {
  return one_of(kProjectStatuses, status);
}
bool is_file_status(std::string_view status) { return one_of(kFileStatuses, status); }
bool is_sharing_value(std::string_view value) { return value == "private" || value == "team"; }

std::string set_front_matter_field(std::string_view text, std::string_view key,
                                   std::string_view value) {
  if (text.starts_with(kByteOrderMark)) {
    return std::string(kByteOrderMark) +
           set_front_matter_field(without_byte_order_mark(text), key, value);
  }
  std::string line;
  line.append(key).append(": ").append(value);
  auto lines = split_at_line_feeds(text);
  const auto block = find_block(lines);
  // A text that opens with "---" but never closes it also lands here and gets a new block in front
  // of that line.
  if (!block) {
    std::string out = "---\n";
    out.append(line).append("\n---\n\n").append(text);
    return out;
  }
  // The CR must be added before a view of `line` joins the list below, because growing the string
  // later could move its bytes and leave the view dangling.
  if (block->crlf) line += '\r';
  std::size_t at = block->close;
  bool replace = false;
  for (std::size_t i = 1; i < block->close; ++i) {
    if (carries(lines[i], key)) {
      at = i;
      replace = true;
      break;
    }
  }
  if (replace) {
    lines[at] = line;
  } else {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  }
  return join_lines(lines);
}

std::string remove_front_matter_key(std::string_view text, std::string_view key) {
  if (text.starts_with(kByteOrderMark)) {
    return std::string(kByteOrderMark) +
           remove_front_matter_key(without_byte_order_mark(text), key);
  }
  const auto lines = split_at_line_feeds(text);
  const auto block = find_block(lines);
  if (!block) return std::string(text);
  std::vector<std::string_view> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The bounds keep the delimiters and the body, so a line such as "status: x" below the block
    // survives.
    if (i > 0 && i < block->close && carries(lines[i], key)) continue;
    kept.push_back(lines[i]);
  }
  return join_lines(kept);
}

std::string mark_project_shared(std::string_view text, std::int64_t team_id,
                                std::int64_t cloud_id) {
  // Keys that were absent end up in call order, since each insert goes directly above the closing
  // line; keys already present keep their places.
  std::string out = set_front_matter_field(text, "sharing", "team");
  out = set_front_matter_field(out, "team_id", std::to_string(team_id));
  return set_front_matter_field(out, "cloud_id", std::to_string(cloud_id));
}

std::optional<std::string> read_file_status(const fs::path& root, const fs::path& path) {
  if (!is_file_path(path)) return std::nullopt;
  auto text = files::read_text(root, path);
  if (!text.ok()) return std::nullopt;
  const auto fm = parse_front_matter(text.value());
  if (!fm) return std::nullopt;
  const auto it = fm->scalars.find("status");
  if (it == fm->scalars.end()) return std::nullopt;
  return it->second;
}

Status apply_file_status(const fs::path& workspace_root, const fs::path& path,
                         std::string_view status, const Day& today) {
  if (!is_file_status(status)) return Error{"invalid file status"};
  // Asked before the name test so that a path lexically outside is refused as such whatever its
  // extension. Links are resolved later, in check_write_target.
  if (!is_within_root(workspace_root, path)) return Error{kOutsideWorkspace};
  const auto name = final_name(path);
  if (!name || file_extension_of(*name) != std::optional<std::string>("md"))
    return Error{"status_md_only"};
  MVL_TRY(check_write_target(workspace_root, path));
  MVL_ASSIGN_OR_RETURN(std::string text, files::read_text(workspace_root, path));
  // Both fields change in memory and reach the file in one write, so the new status is not stored
  // without its date.
  text = set_front_matter_field(text, "status", status);
  text = set_front_matter_field(text, "modified", format_day(today));
  return files::write_file(workspace_root, path, text);
}

Status clear_cloud_fields(const fs::path& project_folder) {
  const fs::path file = project_folder / "_project.md";
  MVL_ASSIGN_OR_RETURN(std::string text, files::read_text(project_folder, file));
  // Each pass drops all lines of its key, and an absent key changes nothing; the file is written
  // back either way.
  for (std::string_view key : {"cloud_id", "sharing", "team_id"})
    text = remove_front_matter_key(text, key);
  return files::write_file(project_folder, file, text);
}

Day local_day(std::optional<std::uint64_t> unix_secs) {
  const std::time_t t = static_cast<std::time_t>(unix_secs.value_or(0));
  // localtime_r fills this local struct rather than shared storage, which keeps concurrent calls
  // apart. Its year counts from 1900 and its month from 0, so 124 and 0 become 2024 and 1.
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return Day{};
  return Day{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
             static_cast<unsigned>(tm.tm_mday)};
}

}  // namespace mvl
