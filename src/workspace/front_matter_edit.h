#pragma once
// Line-level edits of the front matter block of a Markdown file, and the
// file steps built on them: a file's status, and the portal fields of a
// project's `_project.md`.
//
// The block: the first line is "---" (LF or CR LF), and the block is closed
// by the first line after it that begins with "---"; an empty block (the
// closing line right after the opening one) is edited in place, its new key
// line between the two. Lines are split at LF; a CR before the LF stays
// part of its line, so an unedited text is joined back byte for byte. A key
// line carries `key` when, after its leading white space, it begins with the
// key directly followed by ":" (a `team_id` line does not carry `team`). A
// new line ends with CR when the opening line does.
//
// The text editors are pure and never fail. The file steps rewrite a file
// whole through its hidden temporary sibling and a rename
// (core/atomic_write.h); errors are the I/O error's text. Any thread; no
// locks of their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "workspace/document_head.h"

namespace mvl {

// "planning", "active", "on-hold", "done", "archived" (exactly).
bool is_settable_project_status(std::string_view status);
// "new", "draft", "review", "done", "stale", "archived".
bool is_file_status(std::string_view status);
// "private", "team".
bool is_sharing_value(std::string_view value);

// `key: value` written into the block: the first key line carrying the key
// is replaced whole, else the line is inserted before the closing line.
// Without a block, "---\n<key: value>\n---\n\n" is put in front of the text.
std::string set_front_matter_field(std::string_view text, std::string_view key,
                                   std::string_view value);

// Every key line of the block carrying the key dropped; without a block the
// text comes back unchanged.
std::string remove_front_matter_key(std::string_view text, std::string_view key);

// `sharing: team`, `team_id` and `cloud_id` set, in this order.
std::string mark_project_shared(std::string_view text, std::int64_t team_id, std::int64_t cloud_id);

// The front matter scalar `status` of the file beneath `root`, or none
// (unreadable, not text, no front matter, no status).
std::optional<std::string> read_file_status(const std::filesystem::path& root,
                                            const std::filesystem::path& path);

// Sets `status` and `modified` (today, %Y-%m-%d) in a Markdown file inside
// the workspace. Errors, in this order: "invalid file status",
// "outside_workspace" (not strictly inside the root, or its folder resolves
// outside it), "status_md_only" (extension not exactly "md"), the read's
// error text, "bad_file_path", the write's error text.
Status apply_file_status(const std::filesystem::path& workspace_root,
                         const std::filesystem::path& path, std::string_view status,
                         const Day& today);

// Removes `cloud_id`, `sharing` and `team_id` from the folder's
// `_project.md`.
Status clear_cloud_fields(const std::filesystem::path& project_folder);

// The local calendar date of a Unix time (1970-01-01 for none).
Day local_day(std::optional<std::uint64_t> unix_secs);

}  // namespace mvl
