#pragma once
// The lock that serialises the changes to one project (a file sync with the
// portal, its retirement there, its deletion, every edit of its task board),
// and the move of a project into the workspace's trash.
//
// `ProjectLocks` is a registered state (documents/subsystem.h): a map from a
// project folder to that project's lock, behind its own mutex, held only for
// one lookup or insertion. Folders are compared by their components, never
// made canonical: callers pass the folder that `project_dir_of` made of the
// front end's argument. Entries live as long as the state. A holder locks
// the returned mutex itself on a pool thread and keeps it for the whole
// operation; the map's own mutex is never held meanwhile. The same project
// is thus never synced, retired or deleted twice at once, and different
// projects proceed in parallel.
//
// `trash_project_folder` takes no lock itself; its caller holds the
// project's lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace mvl {

struct ProjectLocks {
  std::mutex mutex;
  std::map<std::vector<std::string>, std::shared_ptr<std::mutex>> locks;
};

// The lock of the project folder, created unlocked on first use. Never
// fails.
std::shared_ptr<std::mutex> project_lock(ProjectLocks& locks, const std::filesystem::path& folder);

// Moves the project folder into `<root>/.trash` as "<name>-<secs>" (or
// "<name>-<secs>-<n>", n = 1, 2, ... while the name is taken) and deletes
// the project's index folder (a failure there is ignored). Answers the new
// place. Refusals, before anything is touched: "outside_workspace" (not
// strictly inside the root, or resolving outside it), "bad_project_path"
// (no final name), "cannot_delete_folder" (a hidden name or "_inbox"),
// "not_a_project" (no `_project.md`, or the folder is a link). Else the I/O
// error's text; a failed rename leaves folder and index in place.
Result<std::filesystem::path> trash_project_folder(const std::filesystem::path& workspace_root,
                                                   const std::filesystem::path& folder,
                                                   std::optional<std::uint64_t> now_secs);

}  // namespace mvl
