/*
 * Lists the documents of a folder two levels deep, and climbs from a path to the folder that holds
 * its `_project.md`. list_folder_files handles its own files and sends each sub-folder to
 * list_sub_folder; both append to one FolderDetail and count each file's status just before adding
 * it, so counts and files stay in step. find_project_root works apart from the listing.
 */
#include "workspace/listing.h"

#include "core/unicode.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

bool listed_name(const std::string& name) {
  // The empty name matters: an entry whose query failed carries an empty path.
  return !name.empty() && unicode::is_valid_utf8(name) && !is_hidden_name(name);
}

// The documents directly in one sub-folder, under its name as the group.
void list_sub_folder(const fs::path& sub_folder, const std::string& group, FolderDetail& detail) {
  for (const auto& entry : sorted_entries(sub_folder)) {
    const std::string name = entry.path().filename().native();
    if (!listed_name(name) || !is_document_file(name)) continue;
    const fs::path path = sub_folder / name;
    // Drops a folder that has a document's name, such as "x.md".
    if (!is_file_path(path)) continue;
    FolderFile file = folder_file_entry(path, group);
    // Must come before the move below, which empties `file`.
    count_file_status(detail.status_counts, file);
    detail.files.push_back(std::move(file));
  }
}

}  // namespace

FolderDetail list_folder_files(const fs::path& folder) {
  FolderDetail detail;
  if (const auto name = final_name(folder)) detail.name = unicode::lossy_utf8(*name);
  // A project's generated knowledge map is no document of its own.
  const bool project = is_file_path(folder / "_project.md");

  for (const auto& entry : sorted_entries(folder)) {
    const std::string name = entry.path().filename().native();
    // The `index.md` test is for this level only; list_sub_folder has none.
    if (!listed_name(name) || (project && name == "index.md")) continue;
    const fs::path path = folder / name;
    if (is_folder_path(path)) {
      if (name == "_archive" || name == "node_modules") continue;
      list_sub_folder(path, name, detail);
      continue;
    }
    if (!is_file_path(path) || !is_document_file(name)) continue;
    FolderFile file = folder_file_entry(path, "");
    count_file_status(detail.status_counts, file);
    if (is_loose_md_name(name)) detail.orphans.push_back(FolderRef{file.name, file.path});
    detail.files.push_back(std::move(file));
  }
  detail.file_count = detail.files.size();
  return detail;
}

void count_file_status(std::map<std::string, std::uint32_t>& counts, const FolderFile& file) {
  if (!is_md_name(file.name)) return;
  // A missing key starts at 0. A file whose status is literally "untracked" shares the count of
  // those without one.
  ++counts[file.status.value_or("untracked")];
}

fs::path find_project_root(const fs::path& path, const fs::path& workspace_root) {
  fs::path start = path;
  // A path that does not exist is treated like a file, so the search starts at its parent.
  if (!is_folder_path(path)) {
    if (auto parent = parent_of(path)) start = std::move(*parent);
  }

  fs::path folder = start;
  while (true) {
    if (is_file_path(folder / "_project.md") && is_unlinked_folder_path(folder)) return folder;
    // Tested after the folder itself, so the root can be the answer. For /w/a/x.md and root /w,
    // the loop examines /w/a, then /w, and falls back to /w/a.
    if (same_path(folder, workspace_root)) return start;
    auto parent = parent_of(folder);
    if (!parent || !path_starts_with(*parent, workspace_root)) return start;
    folder = std::move(*parent);
  }
}

}  // namespace mvl
