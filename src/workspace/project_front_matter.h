#pragma once
// What a project folder says about itself: the scalars of the front matter
// of its `_project.md` (read from the file's head, at most 256 KiB) and the
// project sync's markers in its `.mervoline` folder. Readers never fail: a
// missing or unreadable file, or no such value, is none. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/convention.h"

namespace mvl {

// The front matter of <folder>/_project.md; none when the file is not a
// regular file, cannot be read or has no front matter.
std::optional<FrontMatter> read_project_front_matter(const std::filesystem::path& folder);
// The scalar `key` of a front matter, when there is one.
std::optional<std::string> front_matter_scalar(const std::optional<FrontMatter>& fm,
                                               const std::string& key);

// The front matter `cloud_id` of <folder>/_project.md as a signed 64-bit
// integer (optional sign, digits only, trimmed); none when the file cannot
// be read, has no front matter, no such value or no valid integer.
std::optional<std::int64_t> read_project_cloud_id(const std::filesystem::path& folder);
// The same for the front matter `team_id`.
std::optional<std::int64_t> read_project_team_id(const std::filesystem::path& folder);
// The front matter `sharing` when it is exactly "team" or "private".
std::optional<std::string> read_project_sharing(const std::filesystem::path& folder);
// Whether the project sync's marker `moved` / `no-access` exists in the
// project's `.mervoline` folder.
bool has_moved_marker(const std::filesystem::path& folder);
bool has_no_access_marker(const std::filesystem::path& folder);
// Whether the trimmed front matter `status` is exactly "archived".
bool project_is_archived(const std::filesystem::path& folder);

// A trimmed text of an optional "+" or "-" and at least one ASCII digit as a
// signed 64-bit integer; none for anything else or on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace mvl
