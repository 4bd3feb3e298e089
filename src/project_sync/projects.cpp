/*
 * Creates a team project on the portal, fills a local folder from one, and retires one. Creating
 * and adopting read an answer in a fixed order: no answer, the status with a meaning of its own,
 * other status errors, body faults, then the JSON. Local state changes only after the portal's
 * answer has been accepted, so a refused request leaves the folder and its store as they were.
 */
#include "project_sync/projects.h"

#include "portal/team.h"
#include "project_sync/project_files.h"
#include "project_sync/run.h"
#include "project_sync/store.h"
#include "workspace/front_matter_edit.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

Result<std::int64_t> create_remote_project(const ApiClient& client, const std::string& name) {
  const json::Value body{{"name", name}, {"visibility", "team"}};
  HttpOutcome sent = send_crew_json(client, "POST", "/api/v1/crewvault/projects", body.dump());
  if (!sent.answered()) return Error{send_error_text(sent.failure)};
  const HttpResponse& answer = *sent.response;
  // Tested before portal_status_error, so that a taken name gives this fixed text and not the
  // general status text.
  if (answer.status == 409) return Error{"name-taken"};
  if (std::optional<std::string> status = portal_status_error(answer.status)) return Error{*status};
  if (answer.over_limit) return Error{manifest_too_large_text()};
  if (answer.body_error) return Error{*answer.body_error};
  MVL_ASSIGN_OR_RETURN(CreateProjectBody created, json::read_text<CreateProjectBody>(answer.body));
  return created.project.id;
}

Result<CrewSyncSummary> adopt_remote_project(const ApiClient& client, const fs::path& folder,
                                             std::int64_t cloud_id, std::int64_t now) {
  const ManifestRequest request{cloud_id, default_project_name(folder), std::nullopt, {}};
  MVL_ASSIGN_OR_RETURN(std::string body, json::write_compact(request));
  HttpOutcome sent = send_crew_json(client, "POST", "/api/v1/crewvault/sync/manifest", body);
  if (!sent.answered()) return Error{send_error_text(sent.failure)};
  const HttpResponse& answer = *sent.response;
  if (answer.status == 404) return Error{"NotFound"};
  if (std::optional<std::string> status = portal_status_error(answer.status)) return Error{*status};
  if (answer.over_limit) return Error{manifest_too_large_text()};
  if (answer.body_error) return Error{*answer.body_error};
  MVL_ASSIGN_OR_RETURN(ManifestResp manifest, json::read_text<ManifestResp>(answer.body));
  // Has to come before the store is removed: a project that has moved must not cost the folder its
  // existing store.
  if (manifest.project.status == "moved") return Error{"project_moved"};

  // Old bases must not survive: for a file missing locally, a base equal to the portal's hash
  // makes the plan choose DeleteRemote instead of Download.
  MVL_TRY(remove_crew_store(folder));
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, open_crew_sync_store(folder, cloud_id));
  if (manifest.project.owner_user_id)
    (void)write_owner_marker(folder, *manifest.project.owner_user_id);

  // Holds pointers into `manifest.server`, which must not change while the map is used. The last
  // entry for a path wins, so a hash followed by a deleted entry for the same path downloads
  // nothing.
  std::unordered_map<std::string, const ServerFile*> latest;
  for (const ServerFile& file : manifest.server) latest.insert_or_assign(file.rel_path, &file);
  CrewSyncSummary summary;
  for (const ServerFile& listed : manifest.server) {
    if (!listed.server_hash) continue;
    const ServerFile& file = *latest.at(listed.rel_path);
    if (file.deleted || !file.get_url || !file.server_hash) continue;
    const Result<fs::path> target = safe_rel_path(folder, file.rel_path);
    // An ignored path is passed over silently, but one that leaves the project goes on to fetch,
    // where it becomes an error in the summary.
    if (target.ok() && sync_path_ignored(file.rel_path)) continue;
    // A lambda, so that an early return inside the macros ends this one file and not the whole
    // adoption.
    auto fetch = [&]() -> Status {
      if (!target.ok()) return target.error_record();
      MVL_ASSIGN_OR_RETURN(
          DownloadedFile bytes,
          download_verified(client, *file.get_url, *file.server_hash, folder, target.value()));
      // The base is recorded only after the file is in place; the other way round, a failed rename
      // would leave a base without a file, which the next plan reads as a local deletion.
      MVL_TRY(bytes.place(folder, target.value()));
      CrewStepOutcome outcome;
      outcome.set_base = std::make_pair(file.rel_path, *file.server_hash);
      outcome.downloaded = 1;
      return record_remote_state(db, summary, outcome, now);
    };
    // The other files still go on. A file that was not placed has no base, so a later plan sees it
    // on the portal only and downloads it.
    if (Status done = fetch(); !done.ok())
      summary.errors.push_back(listed.rel_path + ": " + done.error());
  }
  return summary;
}

Status retire_remote_project(const std::string& dashboard_url, const fs::path& project,
                             const std::string& token, HttpSettings settings) {
  const std::optional<std::int64_t> cloud_id = read_project_cloud_id(project);
  if (!cloud_id) return Error{"project_not_published"};
  const std::optional<std::int64_t> team = read_project_team_id(project);
  if (!team) return Error{"project_without_team"};
  MVL_ASSIGN_OR_RETURN(ApiClient client,
                       api_client_new(dashboard_url, token, team, std::move(settings)));
  const json::Value body{{"projectId", *cloud_id}};
  HttpOutcome sent =
      send_crew_json(client, "POST", "/api/v1/crewvault/projects/retire", body.dump());
  if (!sent.answered()) return Error{send_error_text(sent.failure)};
  const long status = sent.response->status;
  // A 404 alone does not prove that the team copy is gone. Only a listed project with this id and
  // the status "moved" lets the local cleanup go on; an absent id or another status keeps the
  // link.
  if (status == 404) {
    Result<std::vector<RemoteProject>> listed = list_remote_projects(client);
    if (!listed.ok()) return listed.error_record().prefixed("team_copy_check_failed: ");
    bool moved = false;
    for (const RemoteProject& remote : listed.value()) {
      if (remote.id == *cloud_id) {
        moved = remote.status == "moved";
        break;
      }
    }
    if (!moved) return Error{"team_copy_unconfirmed"};
  } else if (status == 403) {
    return Error{"Forbidden"};
  } else if (std::optional<std::string> text = portal_status_error(status)) {
    return Error{*text};
  }
  // Reached only once the portal has retired the project or it is known as moved. If clearing the
  // fields fails, the store is kept.
  MVL_TRY(clear_cloud_fields(project));
  return remove_crew_store(project);
}

}  // namespace mvl
