#pragma once
// Commands that pair the workspace's projects with the team's projects on
// the portal: share a folder, adopt a team project into a new folder, list
// the team's projects, retire the team copy, delete a project. All
// asynchronous; every error is a plain text.
//
//   crew_share(project)            -> the cloud id (integer)
//     "not_signed_in", "outside_workspace" (also the workspace root itself:
//     sharing it would upload every project), "project_folder_missing",
//     "no_organization", "bad_project_path", "name-taken" (409), the
//     portal's texts, the file system's. A folder that already carries a
//     cloud id answers it without a request.
//   crew_adopt(cloudId, name)      -> CrewSyncSummary; emits files-changed
//     "not_signed_in", "no_workspace", "bad_project_name",
//     "folder_exists: <name>", "NotFound", "project_moved" (nothing left
//     behind), the portal's texts. Failed files are listed in `errors`.
//   crew_list_remote               -> [RemoteProject] in the portal's order
//     "not_signed_in", the portal's texts.
//   retire_project(project)        -> null
//     "not_signed_in", "outside_workspace", "project_folder_missing", the
//     duplicate message, "project_not_published", "project_without_team",
//     "Forbidden", "team_copy_unconfirmed", "team_copy_check_failed: <t>".
//   delete_project(project, retire, deleteLocal) -> null; emits files-changed
//     once the team copy is retired or the folder moved (never on a refusal)
//     "outside_workspace" (also the workspace root), "project_folder_missing",
//     the errors of retire_project when `retire`, "trash_failed: <t>",
//     "trash_after_delete_failed: <t>", the trash's own refusals.
// retire_project and delete_project hold the project's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "portal/team.h"
#include "project_sync/records.h"

namespace mvl {

Result<std::int64_t> crew_share(CommandContext& ctx, const std::string& project);
Result<CrewSyncSummary> crew_adopt(CommandContext& ctx, std::int64_t cloud_id,
                                   const std::string& name);
Result<std::vector<RemoteProject>> crew_list_remote(CommandContext& ctx);
Status retire_project(CommandContext& ctx, const std::string& project);
Status delete_project(CommandContext& ctx, const std::string& project, bool retire,
                      bool delete_local);

// "trash_failed: <text>" for a failed creation of the workspace's trash.
std::optional<std::string> trash_failed_message(const std::optional<std::string>& error);

void register_crew_projects_commands(CommandTable& table);

}  // namespace mvl
