#pragma once
// The project-level exchanges of the team project sync: creating a shared
// project on the portal, adopting a project of the team into a new folder,
// and retiring a project (the portal's team copy removed, the folder turned
// back into an unshared one).
//
// `adopt_remote_project` writes only into the new folder it is given: every
// file the portal lists with a hash and an address, not marked deleted, not
// one the walk would skip, inside the folder, and only when the downloaded
// bytes match the portal's hash; each written file's base goes into a
// fresh `crew.db` (a stale store left at the folder's index place from an
// earlier folder of the same name is removed first). Single files that
// fail are listed in the summary's errors.
//
// `retire_remote_project` is called with the project's lock held. Errors:
// "project_not_published", "project_without_team", "Forbidden",
// "team_copy_unconfirmed", "team_copy_check_failed: <text>", the client's
// and the file system's texts. Runs on the calling task's thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "portal/api_client.h"
#include "project_sync/records.h"

namespace mvl {

// POST /api/v1/crewvault/projects {"name","visibility":"team"}: the new id;
// "name-taken" for 409.
Result<std::int64_t> create_remote_project(const ApiClient& client, const std::string& name);

// The manifest of the project (no files listed), then every file fetched,
// its base stamped `now` (Unix seconds). "NotFound" (404), "project_moved"
// (retired on the portal).
Result<CrewSyncSummary> adopt_remote_project(const ApiClient& client,
                                             const std::filesystem::path& folder,
                                             std::int64_t cloud_id, std::int64_t now);

// POST /api/v1/crewvault/projects/retire under the project's own team; a
// 404 counts as done only when the team's project list shows the project
// "moved". Then the front matter's cloud keys and the sync store go.
Status retire_remote_project(const std::string& dashboard_url, const std::filesystem::path& project,
                             const std::string& token,
                             HttpSettings settings = api_client_settings());

}  // namespace mvl
