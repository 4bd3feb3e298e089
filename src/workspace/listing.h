#pragma once
// Two small services over the folders of the workspace: the document
// listing of one folder (the folder view) and the project a path belongs to
// (the file watcher, the agent runtime, session distillation and the file
// commands attach files and working folders to projects with it).
//
// Both only read the file system and never fail. Paths in results are the
// caller's folder joined with entry names; entry names that are not valid
// UTF-8 are skipped. Any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "workspace/documents.h"

namespace mvl {

// A file named by name and path.
struct FolderRef {
  std::string name;
  std::string path;

  bool operator==(const FolderRef&) const = default;
};

constexpr auto json_record(FolderRef*) {
  using namespace json::fields;
  return record("FolderRef", required("name", &FolderRef::name),
                required("path", &FolderRef::path));
}

// The listing of one folder.
struct FolderDetail {
  std::string name;                                    // the folder's final component
  std::uint64_t file_count = 0;                        // the size of `files`
  std::vector<FolderFile> files;                       // the documents
  std::vector<FolderRef> orphans;                      // loose Markdown files at the top
  std::map<std::string, std::uint32_t> status_counts;  // statuses of the Markdown files

  bool operator==(const FolderDetail&) const = default;
};

constexpr auto json_record(FolderDetail*) {
  using R = FolderDetail;
  using namespace json::fields;
  return record("FolderDetail", required("name", &R::name), required("fileCount", &R::file_count),
                required("files", &R::files), required("orphans", &R::orphans),
                required("statusCounts", &R::status_counts));
}

// The documents (`is_document_file`) of `folder` and of its direct
// sub-folders (links followed; `_archive` and `node_modules` skipped;
// folders inside them not entered), entries sorted by name at both levels
// and hidden names skipped. A sub-folder's files carry its name as `group`
// and stand at its place in the listing; files of the folder itself have the
// empty group, and those with a loose Markdown name are also `orphans`. A
// project folder's generated `index.md` is not listed. `status_counts`
// counts the Markdown files of `files` by status. An unreadable folder gives
// its name and nothing else.
FolderDetail list_folder_files(const std::filesystem::path& folder);

// Counts a Markdown entry (".md", case-sensitive) under its `status`, or
// "untracked" when it has none; other documents are not counted.
void count_file_status(std::map<std::string, std::uint32_t>& counts, const FolderFile& file);

// The nearest folder at or above `path` (its own folder when it is a file),
// not above `workspace_root`, that holds a `_project.md` file. Without one
// the answer is the start folder itself, so callers test the answer for a
// `_project.md`. A path outside the root has only its own folder examined.
// Paths are compared by components, byte for byte, never made canonical:
// pass both in the same form.
std::filesystem::path find_project_root(const std::filesystem::path& path,
                                        const std::filesystem::path& workspace_root);

}  // namespace mvl
