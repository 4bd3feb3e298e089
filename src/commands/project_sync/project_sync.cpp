/*
 * Runs one sync of a project folder with its team copy. The sign-in, the path and the duplicate
 * check are settled first, then the project's lock is taken and held until the run returns its
 * summary.
 */
#include "commands/project_sync/project_sync.h"

#include <mutex>

#include "commands/guards.h"
#include "documents/project_lock.h"
#include "portal/identity.h"
#include "project_sync/project_files.h"
#include "project_sync/run.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

Result<CrewSyncSummary> crew_sync(CommandContext& ctx, const std::string& project) {
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token, get_token_for(config.dashboard_url));
  if (!token || token->empty()) return Error{"not_signed_in"};
  const fs::path folder = project_dir_of(project);
  if (!is_root_or_within(config.workspace_root, folder)) return Error{kOutsideWorkspace};
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Error{"project_folder_missing"};
  // A folder without a cloud id skips the duplicate check and goes on to the run, which has to
  // answer for it.
  if (const std::optional<std::int64_t> cloud_id = read_project_cloud_id(folder)) {
    if (const std::optional<fs::path> other =
            find_duplicate_cloud_id(config.workspace_root, folder, *cloud_id)) {
      return Error{duplicate_cloud_id_message(*cloud_id, folder_name_text(*other))};
    }
  }
  ProjectLocks* locks = ctx.states.find<ProjectLocks>();
  if (locks == nullptr) return Error{"project locks are not registered"};
  // Declared before the guard, so the mutex is still alive when the guard unlocks it.
  const std::shared_ptr<std::mutex> lock = project_lock(*locks, folder);
  std::lock_guard held(*lock);
  MVL_ASSIGN_OR_RETURN(ApiClient client, api_client_new(config.dashboard_url, std::move(*token),
                                                        config.selected_team_id));
  // The client and the run use the team of the same configuration snapshot, so a team switched
  // meanwhile cannot split them.
  return crew_sync_project(config.selected_team_id, client, folder, unix_now(ctx));
}

void register_project_sync_commands(CommandTable& table) {
  table.add("crew_sync", CommandKind::async, crew_sync, arg<std::string>("project"));
}

}  // namespace mvl
