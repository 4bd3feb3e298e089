/*
 * Hands out one shared mutex per project folder and retires a folder by a single rename. The move
 * checks everything first, then picks a free name, renames, and drops the index last, so every
 * early return leaves the index alone.
 */
#include "documents/project_lock.h"

#include <system_error>

#include "core/errors.h"
#include "files/root.h"
#include "workspace/guard.h"
#include "workspace/index_location.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

std::shared_ptr<std::mutex> project_lock(ProjectLocks& locks, const fs::path& folder) {
  std::lock_guard guard(locks.mutex);
  auto& slot = locks.locks[path_components(folder)];
  // A first lookup inserts a null pointer, which is filled here while the map is still locked, so
  // two first callers get the same mutex.
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

Result<fs::path> trash_project_folder(const fs::path& workspace_root, const fs::path& folder,
                                      std::optional<std::uint64_t> now_secs) {
  // The index is named by the folder's canonical path: work it out while
  // the folder is still in place.
  const fs::path index_dir = index_db_dir(folder);
  if (!is_within_root(workspace_root, folder)) return Error{kOutsideWorkspace};
  const auto name = final_name(folder);
  if (!name) return Error{"bad_project_path"};
  if (is_hidden_name(*name) || *name == "_inbox") return Error{"cannot_delete_folder"};
  std::error_code ec;
  if (fs::is_symlink(folder, ec) || !is_file_path(folder / "_project.md"))
    return Error{"not_a_project"};
  MVL_TRY(check_write_target(workspace_root, folder));

  const fs::path trash = workspace_root / ".trash";
  MVL_TRY(check_write_target(workspace_root, trash / *name));
  fs::create_directories(trash, ec);
  if (ec) return io_error(ec);

  // Without a time the stamp ends in "-0"; "alfa" at 1700000000 tries "alfa-1700000000", then
  // "alfa-1700000000-1".
  const std::string stamp = *name + "-" + std::to_string(now_secs.value_or(0));
  fs::path candidate = trash / stamp;
  // The link itself is examined, so a dangling link also counts as a taken name.
  for (std::uint64_t n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = trash / (stamp + "-" + std::to_string(n));

  MVL_TRY(files::rename_file(workspace_root, folder, candidate));
  // The index database folder is the program's own, in its data folder.
  if (const Result<files::Root> indexes = files::Root::open(index_dir.parent_path()); indexes.ok())
    (void)indexes->remove_tree(index_dir.filename().native());
  return candidate;
}

}  // namespace mvl
