/*
 * Pairs workspace folders with team projects on the portal. A command that takes a project path
 * first reduces it to a folder and checks it against the workspace root, all from one
 * configuration snapshot. The link between both sides is the cloud id kept with the project:
 * sharing writes it to `_project.md`, and the duplicate check reads it back. Retiring and deleting
 * hold the same project lock as a sync, so these do not overlap on one folder.
 */
#include "commands/project_sync/crew_projects.h"

#include <mutex>

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "documents/project_lock.h"
#include "files/root.h"
#include "portal/identity.h"
#include "project_sync/project_files.h"
#include "project_sync/projects.h"
#include "project_sync/store.h"
#include "workspace/front_matter_edit.h"
#include "workspace/scaffold.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// An empty stored token counts as no token. A failed read keeps its own error text; only a
// successful read without a usable token becomes "not_signed_in".
Result<std::string> require_token(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token,
                       get_token_for(ctx.config.load().dashboard_url));
  if (!token || token->empty()) return Error{"not_signed_in"};
  return std::move(*token);
}

// True for the root itself only: the first test accepts the root and its inside, the second takes
// the inside away. With root /w, the folder /w gives true, /w/a and /x give false.
bool is_root(const fs::path& root, const fs::path& folder) {
  return is_root_or_within(root, folder) && !is_within_root(root, folder);
}

// Returns shared ownership so that the mutex outlives its use. Callers keep the pointer in a
// variable declared before the `lock_guard`, so that the guard unlocks before the pointer is
// released.
Result<std::shared_ptr<std::mutex>> lock_of(CommandContext& ctx, const fs::path& folder) {
  ProjectLocks* locks = ctx.states.find<ProjectLocks>();
  if (locks == nullptr) return Error{"project locks are not registered"};
  return project_lock(*locks, folder);
}

// The `error_code` form does not throw: a plain file or a path that cannot be examined counts as
// missing too.
Status require_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Error{"project_folder_missing"};
  return ok_status();
}

// Two folders with one cloud id point at the same team project, so retiring through one would pull
// it from under the other. A folder without an id has nothing to compare and passes.
Status refuse_duplicate(const fs::path& root, const fs::path& folder) {
  const std::optional<std::int64_t> cloud_id = read_project_cloud_id(folder);
  if (!cloud_id) return ok_status();
  if (const std::optional<fs::path> other = find_duplicate_cloud_id(root, folder, *cloud_id)) {
    return Error{duplicate_retire_message(*cloud_id, folder_name_text(*other))};
  }
  return ok_status();
}

}  // namespace

// Empty in, empty out, which the caller reads as success. The text "denied" becomes "trash_failed:
// denied".
std::optional<std::string> trash_failed_message(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return "trash_failed: " + *error;
}

// The local checks come first, then the team project is created, and its id is written to
// `_project.md` last. A folder that already has an id returns before the creation, so a repeated
// call makes no second team project.
Result<std::int64_t> crew_share(CommandContext& ctx, const std::string& project) {
  MVL_ASSIGN_OR_RETURN(std::string token, require_token(ctx));
  const AppConfig config = ctx.config.load();
  const fs::path folder = project_dir_of(project);
  // The workspace root is refused as well: as one project it would carry
  // every project of the workspace to the portal.
  if (!is_within_root(config.workspace_root, folder)) return Error{kOutsideWorkspace};
  MVL_TRY(require_folder(folder));
  MVL_ASSIGN_OR_RETURN(std::optional<std::int64_t> team, selected_or_identity_team(ctx));
  if (!team) return Error{"no_organization"};
  if (const std::optional<std::int64_t> existing = read_project_cloud_id(folder)) return *existing;
  const std::string name = folder_name_text(folder);
  if (name.empty()) return Error{"bad_project_path"};
  // Asked before the portal is changed: a write refused only afterwards would leave a team project
  // that no folder points to.
  MVL_TRY(check_workspace_write(config.workspace_root, folder / "_project.md"));
  MVL_ASSIGN_OR_RETURN(ApiClient client,
                       api_client_new(config.dashboard_url, std::move(token), team));
  MVL_ASSIGN_OR_RETURN(std::int64_t cloud_id, create_remote_project(client, name));
  // Sync records of an earlier pairing must not be applied to the new team project, so the store
  // goes before the new id is written.
  MVL_TRY(remove_crew_store(folder));
  const fs::path file = folder / "_project.md";
  MVL_ASSIGN_OR_RETURN(std::string text, files::read_text(folder, file));
  MVL_TRY(files::write_file(folder, file, mark_project_shared(text, *team, cloud_id)));
  return cloud_id;
}

Result<CrewSyncSummary> crew_adopt(CommandContext& ctx, std::int64_t cloud_id,
                                   const std::string& name) {
  MVL_ASSIGN_OR_RETURN(std::string token, require_token(ctx));
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // An empty name must not get through: `root / ""` would name the workspace root instead of a new
  // folder.
  const std::optional<std::string> cleaned = clean_folder_name(name);
  if (!cleaned || cleaned->empty()) return Error{"bad_project_name"};
  const fs::path folder = root / *cleaned;
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link also counts as taken; a plain
  // `exists` would report that name as free.
  if (fs::exists(fs::symlink_status(folder, ec))) return Error{"folder_exists: " + *cleaned};
  MVL_TRY(check_workspace_write(root, folder));
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  MVL_ASSIGN_OR_RETURN(ApiClient client, api_client_new(config.dashboard_url, std::move(token),
                                                        config.selected_team_id));
  Result<CrewSyncSummary> adopted = adopt_remote_project(client, folder, cloud_id, unix_now(ctx));
  if (!adopted.ok()) {
    // Undoes from the inside out, since the last step removes the folder only if nothing remains
    // in it. The results are dropped so that the caller sees why the adoption failed, not how the
    // cleanup went.
    if (const Result<files::Root> workspace = files::Root::open(root); workspace.ok()) {
      (void)workspace->remove_tree(*cleaned + "/.mervoline");
      (void)remove_crew_store(folder);
      (void)workspace->remove_folder(*cleaned);  // only when empty
    }
    return adopted;
  }
  events::emit(ctx.events, events::kFilesChanged);
  return adopted;
}

// Needs a token but no workspace, because only the selected team decides what is listed.
Result<std::vector<RemoteProject>> crew_list_remote(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(std::string token, require_token(ctx));
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(ApiClient client, api_client_new(config.dashboard_url, std::move(token),
                                                        config.selected_team_id));
  return list_remote_projects(client);
}

Status retire_project(CommandContext& ctx, const std::string& project) {
  MVL_ASSIGN_OR_RETURN(std::string token, require_token(ctx));
  const AppConfig config = ctx.config.load();
  const fs::path folder = project_dir_of(project);
  // The workspace root passes here, unlike in `crew_share` and `delete_project`.
  if (!is_root_or_within(config.workspace_root, folder)) return Error{kOutsideWorkspace};
  MVL_ASSIGN_OR_RETURN(std::shared_ptr<std::mutex> lock, lock_of(ctx, folder));
  // Taken before the folder and duplicate checks, so that another holder of this lock cannot
  // change the folder between them and the retiring.
  std::lock_guard held(*lock);
  MVL_TRY(require_folder(folder));
  MVL_TRY(refuse_duplicate(config.workspace_root, folder));
  return retire_remote_project(config.dashboard_url, folder, token);
}

// `retire` and `delete_local` are independent; with neither set, only the checks run. The team
// copy goes first, so a failure there leaves the local folder where it was.
Status delete_project(CommandContext& ctx, const std::string& project, bool retire,
                      bool delete_local) {
  const AppConfig config = ctx.config.load();
  const fs::path root = config.workspace_root;
  const fs::path folder = project_dir_of(project);
  if (!is_within_root(root, folder) || is_root(root, folder)) return Error{kOutsideWorkspace};
  MVL_ASSIGN_OR_RETURN(std::shared_ptr<std::mutex> lock, lock_of(ctx, folder));
  std::lock_guard held(*lock);
  MVL_TRY(require_folder(folder));
  if (retire) {
    MVL_TRY(refuse_duplicate(root, folder));
    // Asked for only when retiring, so a purely local deletion works while signed out.
    MVL_ASSIGN_OR_RETURN(std::string token, require_token(ctx));
    // The trash folder is made before the portal call because nothing here can bring a retired
    // team copy back. An existing `.trash` is no error.
    if (delete_local) {
      std::error_code ec;
      fs::create_directories(root / ".trash", ec);
      if (std::optional<std::string> failed = trash_failed_message(
              ec ? std::optional<std::string>(io_error_to_string(ec)) : std::nullopt)) {
        return Error{*failed};
      }
    }
    MVL_TRY(retire_remote_project(config.dashboard_url, folder, token));
  }
  // "files-changed" only when something changed: the team copy retired or
  // the folder moved; a refused move of a folder that stays is no change.
  if (delete_local) {
    Result<fs::path> moved = trash_project_folder(root, folder, ctx.clock.unix_secs().value_or(0));
    if (!moved.ok()) {
      // After a retire the team copy is already gone, so the pages must refresh although the move
      // failed. The prefix marks this half-done state: "denied" becomes
      // "trash_after_delete_failed: denied", but stays "denied" without `retire`.
      if (retire) events::emit(ctx.events, events::kFilesChanged);
      return retire ? moved.error_record().prefixed("trash_after_delete_failed: ")
                    : moved.error_record();
    }
  }
  if (retire || delete_local) events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

void register_crew_projects_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("crew_share", K::async, crew_share, arg<std::string>("project"));
  table.add("crew_adopt", K::async, crew_adopt, arg<std::int64_t>("cloudId"),
            arg<std::string>("name"));
  table.add("crew_list_remote", K::async,
            [](CommandContext& ctx) { return crew_list_remote(ctx); });
  table.add("retire_project", K::async, retire_project, arg<std::string>("project"));
  // Arguments bind by position after the context; swapping the two flags would still compile and
  // exchange their effects.
  table.add("delete_project", K::async, delete_project, arg<std::string>("project"),
            arg<bool>("retire"), arg<bool>("deleteLocal"));
}

}  // namespace mvl
