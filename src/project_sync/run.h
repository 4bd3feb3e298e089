#pragma once
// One two-way sync of one shared project folder with the portal's storage
// (`crew_sync_project`), and its steps.
//
// One run per project at a time, across processes (the store's
// `SyncRunLock`): a second run waits `lock_wait`, then fails with
// "sync_running".
//
// Conflicts: a file whose local and portal versions both changed is held
// in conflict (store.h): the portal's version saved beside it once, nothing
// of it uploaded or downloaded while that copy exists, and the copy's
// version taken as the base once the user deleted the copy. A download
// that finds the local file already holding the portal's bytes records the
// agreement instead of a conflict.
//
// A run: the project must be shared with the selected team ("sharing: team",
// its `team_id` equal to the selected team, a `cloud_id`, not archived),
// else it ends at once with an empty summary. Then the walk, the manifest
// request, what the answer says about the project as a whole (404: the
// no-access marker; "moved": the moved marker; the owner marker; the
// knowledge returned to its author), the plan (sync/plan.h) and its actions
// one after another, each agreed version recorded in `crew.db`.
//
// What never happens: a path the walk would skip (dot names, node_modules,
// editor back-ups) is never written, deleted or planned, whatever the portal
// lists; downloaded bytes whose BLAKE3 differs from the portal's hash are
// never written; a local file that changed after the walk is never
// overwritten or moved away (the portal's version becomes a conflict copy
// beside it); files are written through a temporary sibling and a rename; a
// file that exists but cannot be read is an error entry, never a deletion;
// a relative path that would leave the project is an error entry and
// touches nothing. Failures of single paths are listed in the summary's
// `errors` ("<path>: <text>"); nothing is retried. The caller holds the
// project's `project_lock`. Runs on the calling task's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "core/result.h"
#include "portal/api_client.h"
#include "project_sync/plan.h"
#include "project_sync/project_files.h"
#include "project_sync/records.h"
#include "project_sync/store.h"

namespace mvl {

struct CrewRunContext {
  std::filesystem::path project;
  std::int64_t cloud_id = 0;
  const ApiClient* client = nullptr;
  std::unordered_map<std::string, ServerFile> server_files;
  std::unordered_map<std::string, LocalFileEntry> local_entries;
  std::int64_t now = 0;  // the run's time, Unix seconds
  // The run's store, where a download is noted before it is placed; none:
  // nothing noted.
  SqliteConnection* db = nullptr;
};

struct CrewSyncOptions {
  FileHasher hash_file;  // the walk's hasher; empty: hash_project_file
  // How long a run waits for another run of the same project (in this or
  // another process) before it answers "sync_running".
  std::chrono::milliseconds lock_wait = std::chrono::seconds(10);
};

// `now` (Unix seconds) stamps the recorded bases and names the trash folder
// of this run.
Result<CrewSyncSummary> crew_sync_project(std::optional<std::int64_t> selected_team,
                                          const ApiClient& client,
                                          const std::filesystem::path& project, std::int64_t now,
                                          const CrewSyncOptions& options = {});

// One plan entry carried out.
Result<CrewStepOutcome> run_crew_action(const CrewRunContext& ctx, const CrewPlanEntry& entry);

// Saves the portal's version `server_hash` of a path beside the local file;
// its hash, none when the portal gave no address for it or the address
// serves an older version (the next run's manifest lists the newer one).
// The local file is never changed.
Result<std::optional<std::string>> download_conflict_copy(const CrewRunContext& ctx,
                                                          const std::string& rel_path,
                                                          const std::string& server_hash);

// "<base>/api/v1/crewvault/..." requests of the sync: bearer token, team
// header, JSON body; the raw answer, its body bounded by kMaxManifestBytes
// (core/limits.h; past it `over_limit`, and the run fails with
// `manifest_too_large_text`).
std::string manifest_too_large_text();
HttpOutcome send_crew_json(const ApiClient& client, std::string_view method, std::string_view path,
                           const std::string& body);

}  // namespace mvl
