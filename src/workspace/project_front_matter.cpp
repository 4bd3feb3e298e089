/*
 * Answers questions about a project folder from two sources: values in the front matter of
 * `_project.md` and marker entries on disk. The value readers share one path: read the head of the
 * file, parse it, look up one scalar, then check or convert it. Nothing is cached, so each call
 * reads the disk again and sees its present state.
 */
#include "workspace/project_front_matter.h"

#include <charconv>
#include <system_error>

#include "core/file_read.h"
#include "core/text.h"
#include "files/root.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Front matter sits at the head of a file: this much of `_project.md` is read.
constexpr std::size_t kFrontMatterHeadBytes = 256 * 1024;

}  // namespace

std::optional<FrontMatter> read_project_front_matter(const fs::path& folder) {
  const fs::path file = folder / "_project.md";
  if (!is_file_path(file)) return std::nullopt;
  std::string head;
  const Result<files::Root> root = files::Root::open(folder);
  if (!root.ok()) return std::nullopt;
  const Status read = root->read_chunks("_project.md", [&head](std::string_view piece) {
    // The size is tested before the append, so the last piece kept goes in whole and later ones
    // are dropped.
    if (head.size() < kFrontMatterHeadBytes) head.append(piece);
  });
  if (!read.ok()) return std::nullopt;
  return parse_front_matter(head);
}

std::optional<std::string> front_matter_scalar(const std::optional<FrontMatter>& fm,
                                               const std::string& key) {
  // An absent front matter passes straight through, so callers can hand over a failed read
  // unchecked.
  if (!fm) return std::nullopt;
  const auto it = fm->scalars.find(key);
  if (it == fm->scalars.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  text = trim_whitespace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // A second sign stops here: "+-5" loses its "+" and then fails on "-".
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with the sign so that the smallest value fits.
  const std::string digits = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  // from_chars takes no leading "+", hence the sign handling above. Out of range is an error:
  // "9223372036854775808" fails, while the same digits after "-" fit.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_project_cloud_id(const fs::path& folder) {
  const std::optional<std::string> value =
      front_matter_scalar(read_project_front_matter(folder), "cloud_id");
  if (!value) return std::nullopt;
  return parse_i64(*value);
}

std::optional<std::int64_t> read_project_team_id(const fs::path& folder) {
  const std::optional<std::string> value =
      front_matter_scalar(read_project_front_matter(folder), "team_id");
  if (!value) return std::nullopt;
  return parse_i64(*value);
}

std::optional<std::string> read_project_sharing(const fs::path& folder) {
  std::optional<std::string> value =
      front_matter_scalar(read_project_front_matter(folder), "sharing");
  // Compared as it stands, without the trimming that the archived status gets below.
  if (value && (*value == "team" || *value == "private")) return value;
  return std::nullopt;
}

// A marker counts as there even when it is a link (never followed).
static bool has_marker(const fs::path& folder, const char* name) {
  std::error_code ec;
  // An error also reads as no marker, since `exists` is false for an unknown status.
  return fs::exists(fs::symlink_status(folder / ".mervoline" / name, ec));
}

bool has_moved_marker(const fs::path& folder) { return has_marker(folder, "moved"); }

bool has_no_access_marker(const fs::path& folder) { return has_marker(folder, "no-access"); }

bool project_is_archived(const fs::path& folder) {
  const std::optional<std::string> value =
      front_matter_scalar(read_project_front_matter(folder), "status");
  return value && trim_whitespace(*value) == "archived";
}

}  // namespace mvl
