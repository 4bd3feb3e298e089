#pragma once
// The depth-first walk over a workspace folder that the workspace views
// share (the analysis, the wiki links, the task boards).
//
// Entries come in listing order. Names that are not valid UTF-8 and hidden
// names are skipped; the folders `_archive` and `node_modules` and links to
// folders are never entered; a link to a file whose target lies outside
// the walked folder is passed over. A folder that cannot be listed adds nothing.
// Nothing fails; any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mvl {

// Whether the walk enters folders whose `_project.md` marks them archived
// (`folder_is_archived_project`).
enum class ArchivedProjects { enter, skip };

// Hands every file below `folder` whose name `wanted` accepts and that is a
// regular file (links followed) to `visit`, with its path (the folder joined
// with the names on the way down) and its name.
void walk_workspace_files(
    const std::filesystem::path& folder, ArchivedProjects archived,
    const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(const std::filesystem::path& path, const std::string& name)>& visit);

}  // namespace mvl
