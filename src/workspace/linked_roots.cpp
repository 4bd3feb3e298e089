/*
 * Keeps the list of outside folders linked to workspace projects and finds the projects a path
 * belongs to. Writers take the workspace's mutex, then the file lock, and end in one shared save
 * step that takes no lock itself; loading takes none either. Registration does its checks before
 * locking and then changes the list through the common update function. Lookups read no registry:
 * they narrow the caller's list to the roots containing the path, then to the deepest of those.
 */
#include "workspace/linked_roots.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "files/edit.h"
#include "files/program_folders.h"
#include "files/root.h"
#include "files/state_file.h"
#include "workspace/config.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// One lock per workspace, keyed by the workspace's canonical path (the part
// that does not exist yet taken as written, so the key stays the same once
// the folder is created). Entries live as long as the process (one per
// workspace ever used).
std::mutex& workspace_lock(const fs::path& workspace_root) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(workspace_root, ec);
  // If resolving fails, the path as written is the key. Trailing slashes are cut so that "/ws/"
  // and "/ws" share one lock, while "/" itself stays.
  std::string key = ec ? workspace_root.native() : resolved.native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // Guards only the map. The returned reference stays valid after release because entries are
  // never erased.
  std::lock_guard guard(map_mutex);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string missing_project_text(const std::string& project) {
  return fmt::format("Projekt \u201E{}\" nie istnieje w workspace", project);
}

// A project is a folder directly under the workspace root: its name must be
// one plain name, so that it cannot point anywhere else.
bool is_plain_folder_name(const std::string& name) {
  // The set's length is given because a plain C string would end at the NUL and leave only "/" in
  // it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// The caller must hold both the workspace's mutex and the file lock.
Status save_unlocked(const fs::path& workspace_root, const std::vector<LinkedRoot>& roots) {
  MVL_ASSIGN_OR_RETURN(auto text, json::write_pretty(Registry{1, roots}));
  return write_tmp_rename(linked_roots_file(workspace_root), text);
}

}  // namespace

fs::path linked_roots_file(const fs::path& workspace_root) {
  return workspace_root / ".mervoline" / "linked-roots.json";
}

std::vector<LinkedRoot> load_linked_roots(const fs::path& workspace_root) {
  auto text = files::read_text(workspace_root, linked_roots_file(workspace_root));
  if (!text.ok()) return {};
  auto registry = json::read_text<Registry>(*text);
  if (!registry.ok()) return {};
  return std::move(registry->roots);
}

Status save_linked_roots(const fs::path& workspace_root, const std::vector<LinkedRoot>& roots) {
  std::lock_guard lock(workspace_lock(workspace_root));
  MVL_ASSIGN_OR_RETURN(auto held, files::lock_state_file(linked_roots_file(workspace_root)));
  return save_unlocked(workspace_root, roots);
}

Status update_linked_roots(const fs::path& workspace_root,
                           const std::function<bool(std::vector<LinkedRoot>&)>& change) {
  std::lock_guard lock(workspace_lock(workspace_root));
  // Other processes (mvl-invoke, a second window) change the same file.
  MVL_ASSIGN_OR_RETURN(auto held, files::lock_state_file(linked_roots_file(workspace_root)));
  // Loaded only under both locks, so `change` sees what the previous writer saved; an earlier load
  // could overwrite that writer's entry.
  std::vector<LinkedRoot> roots = load_linked_roots(workspace_root);
  // A false return leaves the file untouched and counts as success.
  if (!change(roots)) return ok_status();
  return save_unlocked(workspace_root, roots);
}

Status register_linked_root(const fs::path& workspace_root, const fs::path& folder,
                            const std::string& project) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return Error{"path_missing"};
  if (!fs::is_directory(canonical, ec)) return Error{"not_a_folder"};
  // The program's own folders are no root of the file commands.
  MVL_TRY(files::check_not_program_folder(folder));
  MVL_TRY(check_file_root(canonical));
  if (path_starts_with(canonical, canonical_or_self(workspace_root)))
    return Error{"repo_inside_workspace"};
  // The name is tested first, so one such as "../x" is never joined into a path.
  if (!is_plain_folder_name(project) || !fs::exists(workspace_root / project / "_project.md", ec))
    return Error{missing_project_text(project)};

  return update_linked_roots(workspace_root, [&](std::vector<LinkedRoot>& roots) {
    // Linking the same pair again moves its entry to the end; links of this folder to other
    // projects stay.
    std::erase_if(roots,
                  [&](const LinkedRoot& r) { return r.path == canonical && r.project == project; });
    roots.push_back(LinkedRoot{canonical, project});
    return true;
  });
}

// Compares paths as given, so `path` should be canonical like the stored roots. "/src/app" covers
// "/src/app/lib" but not "/src/app2".
std::vector<LinkedRoot> paths_covering(const std::vector<LinkedRoot>& roots, const fs::path& path) {
  std::vector<LinkedRoot> covering;
  for (const LinkedRoot& root : roots) {
    if (path_starts_with(path, root.path)) covering.push_back(root);
  }
  return covering;
}

// Text length stands for depth only because the covering roots all contain one path. With
// "/src/app" linked to alpha and "/src/app/lib" to beta, only beta remains; a tie means one folder
// linked to several projects.
std::vector<std::string> linked_root_projects(const std::vector<LinkedRoot>& covering) {
  std::size_t deepest = 0;
  for (const LinkedRoot& root : covering) deepest = std::max(deepest, root.path.native().size());
  std::vector<std::string> projects;
  for (const LinkedRoot& root : covering) {
    if (root.path.native().size() == deepest) projects.push_back(root.project);
  }
  return projects;
}

std::vector<std::string> linked_roots_for_path(const fs::path& workspace_root,
                                               const std::vector<LinkedRoot>& roots,
                                               const fs::path& path) {
  const fs::path workspace = canonical_or_self(workspace_root);
  const fs::path target = canonical_or_self(path);
  if (path_starts_with(target, workspace)) return {};
  return linked_root_projects(paths_covering(roots, target));
}

}  // namespace mvl
