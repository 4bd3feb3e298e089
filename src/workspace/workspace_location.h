#pragma once
// The workspace's top level as the folder browser shows it, and two helpers
// that commands of several subsystems share: the relative form of a path
// inside the workspace and the count of Markdown files below a folder. What
// a project's `_project.md` says is workspace/project_front_matter.h.
//
// Everything here only reads the file system; walks never follow links to
// folders, so every walk ends. Names that are not valid UTF-8 appear with
// U+FFFD in place of the bad bytes. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "workspace/project_front_matter.h"

namespace mvl {

// One entry of a folder listing: a Markdown file ("file") or a folder
// ("dir"), by its final name and full path.
struct DirEntry {
  std::string name;
  std::string path;
  std::string kind;

  bool operator==(const DirEntry&) const = default;
};

constexpr auto json_record(DirEntry*) {
  using namespace json::fields;
  return record("DirEntry", required("name", &DirEntry::name), required("path", &DirEntry::path),
                required("kind", &DirEntry::kind));
}

// Files before folders ("file" > "dir"), then by lower-cased name in byte
// order; stable.
void sort_dir_entries(std::vector<DirEntry>& entries);

// One top-level folder of the workspace. `cloud_id` keeps its snake-case
// key on the wire; the front end reads it so.
struct WorkspaceFolder {
  std::string name;
  std::string path;
  std::uint32_t file_count = 0;  // a project: count_project_files; else count_markdown_files
  bool is_project = false;       // a `_project.md` entry exists
  std::optional<std::string> status;
  std::optional<std::string> sharing;
  std::optional<std::string> title;
  std::optional<std::string> brief;  // front matter `description`
  std::optional<std::int64_t> cloud_id;

  bool operator==(const WorkspaceFolder&) const = default;
};

constexpr auto json_record(WorkspaceFolder*) {
  using R = WorkspaceFolder;
  using namespace json::fields;
  return record("WorkspaceFolder", required("name", &R::name), required("path", &R::path),
                required("fileCount", &R::file_count), required("isProject", &R::is_project),
                nullable("status", &R::status), nullable("sharing", &R::sharing),
                nullable("title", &R::title), nullable("brief", &R::brief),
                nullable("cloud_id", &R::cloud_id));
}

// Markdown files (".md", case-sensitive) below `folder`: hidden names are
// skipped, "_archive" and "node_modules" folders are not entered, links to
// folders are not followed, an unreadable folder counts 0. Saturates at the
// largest 32-bit count.
std::uint32_t count_markdown_files(const std::filesystem::path& folder);

// The top-level folders of `root` but hidden ones, links to folders,
// "_archive", "decisions", "scratchpad" and "node_modules", each with its
// project front matter, sorted by lower-cased name (stable). Empty when the
// root is not a folder; a root that cannot be listed is the I/O error's
// text.
Result<std::vector<WorkspaceFolder>> list_workspace_folders(const std::filesystem::path& root);

// `path` relative to `root`, components joined with "/"; "outside_workspace"
// unless `is_within_root(root, path)`.
Result<std::string> workspace_rel_path(const std::filesystem::path& root,
                                       const std::filesystem::path& path);

}  // namespace mvl
