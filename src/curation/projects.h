#pragma once
// Projects as curation sees them: a folder directly under the workspace
// root, named by one plain folder name, whose `_project.md` front matter may
// switch curation on. Plain functions, no lock.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

// The project's folder: the workspace joined with the name, which must be
// one plain folder name (not empty, no "/", "\" or NUL, not starting with
// "."), else "bad_project_name". Nothing is read from the disk.
Result<std::filesystem::path> project_folder(const std::filesystem::path& workspace,
                                             std::string_view project);

// True when the front matter scalar `curation` of `<folder>/_project.md` is
// "on"; false when the file, its front matter or the key is missing.
bool project_curation_on(const std::filesystem::path& project_folder);

}  // namespace mvl
