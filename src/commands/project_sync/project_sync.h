#pragma once
// The command that syncs one shared project folder with its team copy on
// the portal (sync/run.h).
//
//   crew_sync(project)  async -> CrewSyncSummary
//       {"uploaded","downloaded","deleted","conflicts","errors":[...]}
//     `project`: the project folder or its `_project.md`. Errors, in the
//     order they are decided: the token reader's text, "not_signed_in",
//     "outside_workspace" (neither the workspace root nor inside it),
//     "project_folder_missing", the duplicate message (another top-level
//     folder carries the same cloud_id: "cloud_id <id> zdublowany (kopia
//     folderu „<name>\"?) — synchronizacja tego folderu wstrzymana"), the
//     client builder's text, the run's error ("Unauthorized", "RateLimited",
//     "API error: <status line>", "offline", the store's, the reader's, and
//     "sync_running" when another run of the project, in this or another
//     process, did not end within 10 s).
//     Per-file failures are listed in `errors`, never fail the command.
//     Holds the project's lock for the run; emits nothing.

#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "project_sync/records.h"

namespace mvl {

Result<CrewSyncSummary> crew_sync(CommandContext& ctx, const std::string& project);

void register_project_sync_commands(CommandTable& table);

}  // namespace mvl
