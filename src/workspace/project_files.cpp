#include "workspace/project_files.h"

#include <algorithm>
#include <limits>
#include <string>

#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The project's own files at its root, and the generated knowledge map
// `index.md`, which is rewritten by the index and never edited by hand.
bool is_unlisted_root_file(std::string_view name) {
  return name == "TASKS.md" || name == "STATUS.md" || name == "CLAUDE.md" || name == "AGENTS.md" ||
         name == "_project.md" || name == "index.md";
}

// Files of `folder` (one level, listing order), hidden names skipped.
void add_files(const fs::path& folder, std::string_view group, bool root,
               std::vector<ProjectFileEntry>& out) {
  FolderListing listing(folder);
  while (auto entry = listing.next()) {
    const std::string name = path_text(entry->path().filename());
    if (is_hidden_name(name)) continue;
    if (root && is_unlisted_root_file(name)) continue;
    if (!is_file_path(entry->path())) continue;
    out.push_back({entry->path(), group});
  }
}

}  // namespace

std::vector<ProjectFileEntry> list_project_files(const fs::path& project) {
  std::vector<ProjectFileEntry> listed;
  for (std::string_view folder : kProjectDocumentFolders)
    add_files(project / fs::path(std::string(folder)), folder, false, listed);
  add_files(project, "root", true, listed);
  return listed;
}

std::uint32_t count_project_files(const fs::path& project) {
  const std::size_t count = list_project_files(project).size();
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace mvl
