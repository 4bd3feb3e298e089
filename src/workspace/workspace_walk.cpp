#include "workspace/workspace_walk.h"

#include <system_error>

#include "core/file_read.h"
#include "core/unicode.h"
#include "workspace/convention.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

void walk_below(const fs::path& top, const fs::path& folder, ArchivedProjects archived,
                const std::function<bool(std::string_view name)>& wanted,
                const std::function<void(const fs::path& path, const std::string& name)>& visit) {
  FolderListing listing(folder);
  while (auto entry = listing.next()) {
    const std::string name = entry->path().filename().native();
    if (!unicode::is_valid_utf8(name) || is_hidden_name(name)) continue;
    const fs::path path = folder / name;

    // The entry's own type comes with the listing; only a link (or a file
    // system that gives no types) costs a stat.
    std::error_code ec;
    const bool link = entry->is_symlink(ec);
    if (ec) continue;
    if (!link && entry->is_directory(ec)) {
      if (name == "_archive" || name == "node_modules") continue;
      if (archived == ArchivedProjects::skip && folder_is_archived_project(path)) continue;
      walk_below(top, path, archived, wanted, visit);
      continue;
    }
    // A link to a file counts as the file when its target lies inside the
    // walked folder; anything else that is not a regular file (a pipe, a
    // device) is never opened.
    if (!wanted(name)) continue;
    if (link ? !is_file_path(path) : !entry->is_regular_file(ec)) continue;
    if (link && !resolves_inside(top, path)) continue;
    visit(path, name);
  }
}

}  // namespace

void walk_workspace_files(
    const fs::path& folder, ArchivedProjects archived,
    const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(const fs::path& path, const std::string& name)>& visit) {
  walk_below(folder, folder, archived, wanted, visit);
}

}  // namespace mvl
