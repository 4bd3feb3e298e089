#pragma once
// Linked project roots: folders outside the workspace (code repositories)
// tied to a project of the workspace, so that agent sessions started there
// count as sessions of that project.
//
// The registry is <workspace>/.mervoline/linked-roots.json:
//
//   {
//     "version": 1,
//     "roots": [
//       {
//         "path": "/home/me/src/app",
//         "project": "alpha"
//       }
//     ]
//   }
//
// written in the two-space pretty form without a final line break, through
// "linked-roots.json.tmp" in the same folder and a rename. It is read
// strictly: both top-level keys and both keys of each root are required,
// `version` is any unsigned 32-bit number, unknown keys are skipped, and a
// repeated key, a missing key or a wrong type makes the whole file count as
// empty. Paths are stored canonical (absolute, links resolved). One folder
// may be linked to several projects and one project may have several
// folders; an entry is unique by the pair.
//
// Load-change-save sequences of one workspace are serialised by a lock of
// that workspace (keyed by its canonical path) and, across processes, by the
// file's advisory lock (files/edit.h): `register_linked_root` and
// `update_linked_roots` take them, and every other writer must go through
// `update_linked_roots`.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

struct LinkedRoot {
  std::filesystem::path path;
  std::string project;

  bool operator==(const LinkedRoot&) const = default;
};

struct Registry {
  std::uint32_t version = 1;
  std::vector<LinkedRoot> roots;
};

constexpr auto json_record(LinkedRoot*) {
  using namespace json::fields;
  return record("LinkedRoot", required("path", &LinkedRoot::path),
                required("project", &LinkedRoot::project));
}

constexpr auto json_record(Registry*) {
  using namespace json::fields;
  return record("Registry", required("version", &Registry::version),
                required("roots", &Registry::roots));
}

// <workspace>/.mervoline/linked-roots.json.
std::filesystem::path linked_roots_file(const std::filesystem::path& workspace_root);

// The roots in file order; empty when the file is missing or unreadable.
// Never fails.
std::vector<LinkedRoot> load_linked_roots(const std::filesystem::path& workspace_root);

// Writes the registry (version 1, the roots in the given order), creating
// the `.mervoline` folder. Errors: the I/O error's text, or "path contains
// invalid UTF-8 characters". On failure the previous file stays intact.
// Callers that load first must use `update_linked_roots` instead.
Status save_linked_roots(const std::filesystem::path& workspace_root,
                         const std::vector<LinkedRoot>& roots);

// Under the workspace's lock: loads the roots, calls `change` and, when it
// returns true, saves them. Returns the save's result. `change` must not
// call back into this module's writers for the same workspace (the lock is
// not recursive).
Status update_linked_roots(const std::filesystem::path& workspace_root,
                           const std::function<bool(std::vector<LinkedRoot>&)>& change);

// Links `folder` to `project` after checking, in this order:
//   "path_missing"           the folder cannot be canonicalised
//   "not_a_folder"           it is not a folder
//   "program_folder_protected", "root_folder_refused"
//                            one of the program's own folders or inside one,
//                            or "/" (workspace/config.h `check_file_root`)
//   "repo_inside_workspace"  it is the workspace root or lies inside it
//   "Projekt „<project>" nie istnieje w workspace"
//                            <workspace>/<project>/_project.md does not
//                            exist (also for a name that is not one plain
//                            folder name)
// then drops any entry of the same folder and project, appends the new one
// and saves.
Status register_linked_root(const std::filesystem::path& workspace_root,
                            const std::filesystem::path& folder, const std::string& project);

// The roots whose path equals `path` or contains it (by components, paths
// as stored), in list order.
std::vector<LinkedRoot> paths_covering(const std::vector<LinkedRoot>& roots,
                                       const std::filesystem::path& path);

// The projects of the covering roots whose path text is the longest (the
// deepest linked folder), in list order.
std::vector<std::string> linked_root_projects(const std::vector<LinkedRoot>& covering);

// The projects that `path` belongs to through a linked root: none when the
// path (canonicalised when possible) is the workspace root or inside it;
// otherwise `linked_root_projects` of `paths_covering`. Never fails.
std::vector<std::string> linked_roots_for_path(const std::filesystem::path& workspace_root,
                                               const std::vector<LinkedRoot>& roots,
                                               const std::filesystem::path& path);

}  // namespace mvl
