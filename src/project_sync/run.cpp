#include "project_sync/run.h"

#include <utility>

#include "core/file_read.h"
#include "core/hash.h"
#include "core/limits.h"
#include "core/log.h"
#include "documents/returned_records.h"
#include "project_sync/project_files.h"
#include "workspace/conflict_copies.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

using namespace crew_action;

std::string files_path(std::int64_t cloud_id) {
  return "/api/v1/crewvault/sync/projects/" + std::to_string(cloud_id) + "/files";
}

const ServerFile* server_entry(const CrewRunContext& ctx, const std::string& rel) {
  const auto it = ctx.server_files.find(rel);
  return it == ctx.server_files.end() ? nullptr : &it->second;
}

// The walk's hash of the path, none when the walk did not see it.
std::optional<std::string> walk_hash(const CrewRunContext& ctx, const std::string& rel) {
  const auto it = ctx.local_entries.find(rel);
  if (it == ctx.local_entries.end()) return std::nullopt;
  return it->second.local_hash;
}

// The local file's hash now, none when it is gone; an unreadable file is an
// error.
Result<std::optional<std::string>> hash_now(const CrewRunContext& ctx, const fs::path& file) {
  return current_file_hash(ctx.project, file);
}

// The conflict row of a copy holding the portal's version `hash` of `rel`.
CrewConflict conflict_of(const std::string& rel, const std::string& hash) {
  return CrewConflict{rel, hash, conflict_copy_rel_path(rel, hash)};
}

// The downloaded portal version of a file that changed after the walk: the
// file already holding those bytes (another writer placed them) is an
// agreement; else the version is saved beside the file as its conflict copy
// and the local file is left alone.
Result<CrewStepOutcome> keep_local_change(const CrewRunContext& ctx, const std::string& rel,
                                          const std::optional<std::string>& now,
                                          DownloadedFile& download) {
  CrewStepOutcome outcome;
  if (now == download.hash()) {
    outcome.set_base = std::make_pair(rel, download.hash());
    return outcome;
  }
  const fs::path copy = conflict_copy_path(ctx.project, rel, download.hash());
  MVL_TRY(download.place(ctx.project, copy));
  outcome.set_conflict = conflict_of(rel, download.hash());
  outcome.conflicts = 1;
  return outcome;
}

// A conflict found by a step: the portal's version `server_hash` saved
// beside the file (once: a copy already there is kept) and the file held in
// conflict. Without a copy (no address, or the address serves an older
// version) the conflict is counted and not held, so the next run saves the
// copy; a failed download is the step's error.
Result<CrewStepOutcome> hold_in_conflict(const CrewRunContext& ctx, const std::string& rel,
                                         const std::string& server_hash) {
  CrewStepOutcome outcome;
  outcome.conflicts = 1;
  MVL_ASSIGN_OR_RETURN(const bool there,
                       project_path_exists(ctx.project, conflict_copy_rel_path(rel, server_hash)));
  if (there) {
    outcome.set_conflict = conflict_of(rel, server_hash);
    return outcome;
  }
  MVL_ASSIGN_OR_RETURN(const std::optional<std::string> saved,
                       download_conflict_copy(ctx, rel, server_hash));
  if (saved) outcome.set_conflict = conflict_of(rel, *saved);
  return outcome;
}

// Places a verified download over the file, noted in the store first (see
// project_sync/store.h).
Status place_noted(const CrewRunContext& ctx, const std::string& rel, const fs::path& file,
                   DownloadedFile& bytes) {
  if (ctx.db != nullptr) MVL_TRY(record_placing(*ctx.db, rel, bytes.hash()));
  return bytes.place(ctx.project, file);
}

Result<std::string> status_text(const HttpResponse& response) {
  if (std::optional<std::string> status = portal_status_error(response.status))
    return Error{*status};
  return std::string();
}

Result<CrewStepOutcome> upload(const CrewRunContext& ctx, const std::string& rel,
                               const fs::path& file, const Upload& action) {
  const ServerFile* entry = server_entry(ctx, rel);
  if (entry == nullptr || !entry->put_url) return Error{"server returned no putUrl"};
  MVL_ASSIGN_OR_RETURN(const FileDigest sent_bytes,
                       upload_presigned(*ctx.client, *entry->put_url, ctx.project, file));
  ConfirmRequest confirm;
  confirm.rel_path = rel;
  confirm.content_hash = sent_bytes.hash;
  confirm.base_hash = action.base;
  // The size of the bytes sent, so that it always matches the hash.
  confirm.size = sent_bytes.size;
  const auto local = ctx.local_entries.find(rel);
  confirm.mtime = local == ctx.local_entries.end() ? 0 : local->second.mtime;
  MVL_ASSIGN_OR_RETURN(std::string body, json::write_compact(confirm));
  HttpOutcome sent = send_crew_json(*ctx.client, "POST", files_path(ctx.cloud_id), body);
  if (!sent.answered()) return Error{send_error_text(sent.failure)};
  const HttpResponse& answer = *sent.response;
  if (answer.body_error) return Error{*answer.body_error};
  CrewStepOutcome outcome;
  if (answer.status == 409) {
    MVL_ASSIGN_OR_RETURN(ConfirmConflictBody conflict,
                         json::read_text<ConfirmConflictBody>(answer.body));
    if (conflict.server_hash) return hold_in_conflict(ctx, rel, *conflict.server_hash);
    outcome.conflicts = 1;
    return outcome;
  }
  MVL_TRY(status_text(answer));
  MVL_ASSIGN_OR_RETURN(ConfirmOkBody ok, json::read_text<ConfirmOkBody>(answer.body));
  outcome.set_base = std::make_pair(rel, ok.new_hash);
  outcome.uploaded = 1;
  outcome.conflicts = action.counts_as_conflict ? 1 : 0;
  return outcome;
}

Result<CrewStepOutcome> download(const CrewRunContext& ctx, const std::string& rel,
                                 const fs::path& file) {
  const ServerFile* entry = server_entry(ctx, rel);
  if (entry == nullptr || !entry->get_url || !entry->server_hash) return CrewStepOutcome{};
  MVL_ASSIGN_OR_RETURN(
      DownloadedFile bytes,
      download_verified(*ctx.client, *entry->get_url, *entry->server_hash, ctx.project, file));
  MVL_ASSIGN_OR_RETURN(const std::optional<std::string> now, hash_now(ctx, file));
  if (now != walk_hash(ctx, rel)) return keep_local_change(ctx, rel, now, bytes);
  MVL_TRY(place_noted(ctx, rel, file, bytes));
  CrewStepOutcome outcome;
  outcome.set_base = std::make_pair(rel, *entry->server_hash);
  outcome.downloaded = 1;
  return outcome;
}

Result<CrewStepOutcome> delete_remote(const CrewRunContext& ctx, const std::string& rel,
                                      const DeleteRemote& action) {
  DeleteRequest request{rel, action.base};
  MVL_ASSIGN_OR_RETURN(std::string body, json::write_compact(request));
  HttpOutcome sent = send_crew_json(*ctx.client, "DELETE", files_path(ctx.cloud_id), body);
  if (!sent.answered()) return Error{send_error_text(sent.failure)};
  const HttpResponse& answer = *sent.response;
  CrewStepOutcome outcome;
  if (answer.status == 409) {
    if (answer.body_error) return Error{*answer.body_error};
    MVL_ASSIGN_OR_RETURN(DeleteConflictBody conflict,
                         json::read_text<DeleteConflictBody>(answer.body));
    if (conflict.server_hash) return hold_in_conflict(ctx, rel, *conflict.server_hash);
    outcome.conflicts = 1;
    return outcome;
  }
  MVL_TRY(status_text(answer));
  outcome.forget_base = rel;
  outcome.deleted = 1;
  return outcome;
}

Result<CrewStepOutcome> drop_local(const CrewRunContext& ctx, const std::string& rel,
                                   const fs::path& file) {
  MVL_ASSIGN_OR_RETURN(const std::optional<std::string> now, hash_now(ctx, file));
  if (now != walk_hash(ctx, rel)) {
    // Edited after the walk: kept; the next run uploads it again.
    CrewStepOutcome outcome;
    outcome.conflicts = 1;
    return outcome;
  }
  return move_to_trash(ctx.project, rel, ctx.now);
}

Result<CrewStepOutcome> restore(const CrewRunContext& ctx, const std::string& rel,
                                const fs::path& file, const Restore& action) {
  CrewStepOutcome outcome;
  outcome.conflicts = 1;
  const ServerFile* entry = server_entry(ctx, rel);
  if (entry == nullptr || !entry->get_url) return outcome;
  MVL_ASSIGN_OR_RETURN(
      DownloadedFile bytes,
      download_verified(*ctx.client, *entry->get_url, action.server_hash, ctx.project, file));
  MVL_ASSIGN_OR_RETURN(const std::optional<std::string> now, hash_now(ctx, file));
  if (now != walk_hash(ctx, rel)) {
    MVL_ASSIGN_OR_RETURN(CrewStepOutcome kept, keep_local_change(ctx, rel, now, bytes));
    return kept;
  }
  MVL_TRY(place_noted(ctx, rel, file, bytes));
  outcome.set_base = std::make_pair(rel, action.server_hash);
  return outcome;
}

}  // namespace

std::string manifest_too_large_text() {
  return "the portal's answer is larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
}

HttpOutcome send_crew_json(const ApiClient& client, std::string_view method, std::string_view path,
                           const std::string& body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = client.base_url + std::string(path);
  request.headers.emplace_back("content-type", "application/json");
  request.body = body;
  request.max_body = kMaxManifestBytes;
  return client.http.send(add_team_header(client, add_bearer(client, std::move(request))));
}

Result<std::optional<std::string>> download_conflict_copy(const CrewRunContext& ctx,
                                                          const std::string& rel,
                                                          const std::string& server_hash) {
  MVL_ASSIGN_OR_RETURN(const fs::path file, safe_rel_path(ctx.project, rel));
  const ServerFile* entry = server_entry(ctx, rel);
  if (entry == nullptr || !entry->get_url) return std::optional<std::string>();
  MVL_ASSIGN_OR_RETURN(DownloadedFile bytes,
                       download_presigned(*ctx.client, *entry->get_url, ctx.project, file));
  // The address serves the version the manifest listed, and a 409 may name
  // a newer one: a copy of an older version would have the user merge the
  // wrong text, so nothing is saved then and the next run (whose manifest
  // lists the newer version) saves it.
  const std::string hash = bytes.hash();
  if (hash != server_hash) {
    if (hash != entry->server_hash) return Error{"downloaded bytes do not match the portal's hash"};
    return std::optional<std::string>();
  }
  MVL_TRY(bytes.place(ctx.project, conflict_copy_path(ctx.project, rel, hash)));
  return std::optional<std::string>(hash);
}

Result<CrewStepOutcome> run_crew_action(const CrewRunContext& ctx, const CrewPlanEntry& entry) {
  const std::string& rel = entry.rel_path;
  MVL_ASSIGN_OR_RETURN(const fs::path file, safe_rel_path(ctx.project, rel));
  return std::visit(
      [&](const auto& action) -> Result<CrewStepOutcome> {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, Skip>) {
          CrewStepOutcome outcome;
          if (action.record_base) outcome.set_base = std::make_pair(rel, *action.record_base);
          return outcome;
        } else if constexpr (std::is_same_v<A, Upload>) {
          return upload(ctx, rel, file, action);
        } else if constexpr (std::is_same_v<A, Download>) {
          return download(ctx, rel, file);
        } else if constexpr (std::is_same_v<A, DeleteRemote>) {
          return delete_remote(ctx, rel, action);
        } else if constexpr (std::is_same_v<A, DropLocal>) {
          return drop_local(ctx, rel, file);
        } else if constexpr (std::is_same_v<A, Conflict>) {
          return hold_in_conflict(ctx, rel, action.server_hash);
        } else {
          return restore(ctx, rel, file, action);
        }
      },
      entry.action);
}

namespace {

// The portal's cloud id of a project that is shared with the selected team
// and not archived: only such a project is synced.
std::optional<std::int64_t> synced_cloud_id(const fs::path& project,
                                            std::optional<std::int64_t> selected_team,
                                            const std::optional<std::string>& sharing) {
  if (project_is_archived(project)) return std::nullopt;
  if (sharing != "team") return std::nullopt;
  const std::optional<std::int64_t> team = read_project_team_id(project);
  if (!team || !selected_team || *team != *selected_team) return std::nullopt;
  return read_project_cloud_id(project);
}

// The portal's manifest for the local listing; nothing when the portal
// does not know the project for this user (the no-access marker is then
// written).
Result<std::optional<ManifestResp>> fetch_manifest(const ApiClient& client, const fs::path& project,
                                                   std::int64_t cloud_id, const std::string& name,
                                                   const std::optional<std::string>& sharing,
                                                   const std::vector<LocalFileEntry>& files) {
  ManifestRequest request{cloud_id, name, sharing, files};
  MVL_ASSIGN_OR_RETURN(std::string body, json::write_compact(request));
  HttpOutcome sent = send_crew_json(client, "POST", "/api/v1/crewvault/sync/manifest", body);
  if (!sent.answered()) return Error{send_error_text(sent.failure)};
  const HttpResponse& answer = *sent.response;
  if (answer.status == 404) {
    (void)write_no_access_marker(project);
    return std::optional<ManifestResp>();
  }
  if (std::optional<std::string> status = portal_status_error(answer.status)) return Error{*status};
  if (answer.over_limit) return Error{manifest_too_large_text()};
  if (answer.body_error) return Error{*answer.body_error};
  MVL_ASSIGN_OR_RETURN(ManifestResp manifest, json::read_text<ManifestResp>(answer.body));
  clear_no_access_marker(project);
  return std::optional<ManifestResp>(std::move(manifest));
}

// What the manifest says beside the files: the returned knowledge, a move
// and the owner. Answers whether the files are synced (not after a move).
Result<bool> take_manifest_markers(const fs::path& project, const ManifestResp& manifest) {
  const std::vector<ReturnedEntry> none;
  const std::vector<ReturnedEntry>& returned =
      manifest.curation ? manifest.curation->returned : none;
  if (Status saved = save_curation_returned(project, returned); !saved.ok()) {
    log_line("[crew] curation-returned: {}", saved.error());
  }
  if (manifest.project.status == "moved") {
    MVL_TRY(write_moved_marker(project));
    return false;
  }
  if (manifest.project.owner_user_id)
    (void)write_owner_marker(project, *manifest.project.owner_user_id);
  return true;
}

// The three maps the plan compares: the local hashes, the portal's list and
// the recorded bases; the run's context keeps each side's whole entries.
struct SyncMaps {
  LocalMap local;
  ServerMap server;
  BaseMap base;
};

Result<SyncMaps> sync_maps(CrewRunContext& ctx, SqliteConnection& db, ProjectFileListing& walk,
                           std::vector<ServerFile>& listed, std::int64_t now,
                           CrewSyncSummary& summary) {
  SyncMaps maps;
  maps.local.reserve(walk.files.size());
  for (LocalFileEntry& entry : walk.files) {
    maps.local.emplace(entry.rel_path, entry.local_hash);
    ctx.local_entries.emplace(entry.rel_path, std::move(entry));
  }
  // A path the walk would skip is never the sync's business; one that would
  // leave the project stays in, so that its step reports it.
  auto ignored = [&](const std::string& rel) {
    return sync_path_ignored(rel) && safe_rel_path(ctx.project, rel).ok();
  };
  for (ServerFile& file : listed) {
    if (ignored(file.rel_path)) continue;
    if (file.deleted) {
      maps.server.insert_or_assign(file.rel_path, std::nullopt);
    } else if (file.server_hash) {
      maps.server.insert_or_assign(file.rel_path, file.server_hash);
    }
    std::string key = file.rel_path;
    ctx.server_files.insert_or_assign(std::move(key), std::move(file));
  }
  // A download a killed run placed without recording its base.
  MVL_ASSIGN_OR_RETURN(const BaseMap placed, take_placings(db, maps.local, now));
  (void)placed;
  MVL_ASSIGN_OR_RETURN(maps.base, load_remote_state(db));
  std::erase_if(maps.base, [&](const auto& row) { return ignored(row.first); });
  // A file that exists but cannot be read takes part in nothing: its error
  // is reported and the portal's copy and the base stay as they are.
  for (const auto& [rel, error] : walk.unreadable) {
    summary.errors.push_back(rel + ": " + error);
    maps.server.erase(rel);
    maps.base.erase(rel);
  }
  return maps;
}

// A file in conflict stays out of the run while its conflict copy is
// there; once the user has deleted the copy, the version it held is the
// base, so that the local file (now the merge) goes up unless the portal
// moved on meanwhile.
Status hold_conflicts(SqliteConnection& db, const fs::path& project, std::int64_t now,
                      SyncMaps& maps, CrewSyncSummary& summary) {
  MVL_ASSIGN_OR_RETURN(const PathMap<CrewConflict> conflicts, load_conflicts(db));
  for (const auto& [rel, conflict] : conflicts) {
    Result<bool> copy_there = project_path_exists(project, conflict.copy_path);
    Status resolved =
        copy_there.ok() && !*copy_there ? resolve_conflict(db, conflict, now) : ok_status();
    if (copy_there.ok() && !*copy_there && resolved.ok()) {
      maps.base.insert_or_assign(rel, conflict.server_hash);
      continue;
    }
    if (!copy_there.ok()) summary.errors.push_back(rel + ": " + copy_there.error());
    if (!resolved.ok()) summary.errors.push_back(rel + ": " + resolved.error());
    summary.conflicts += 1;
    maps.local.erase(rel);
    maps.server.erase(rel);
    maps.base.erase(rel);
  }
  return {};
}

// Each step of the plan, its outcome recorded; a step's failure is the
// summary's error and the run goes on.
void run_plan(CrewRunContext& ctx, SqliteConnection& db, const std::vector<CrewPlanEntry>& plan,
              std::int64_t now, CrewSyncSummary& summary) {
  for (const CrewPlanEntry& entry : plan) {
    Result<CrewStepOutcome> outcome = run_crew_action(ctx, entry);
    if (!outcome.ok()) {
      summary.errors.push_back(entry.rel_path + ": " + outcome.error());
      continue;
    }
    if (Status recorded = record_remote_state(db, summary, outcome.value(), now); !recorded.ok()) {
      summary.errors.push_back(entry.rel_path + ": " + recorded.error());
    }
  }
}

}  // namespace

Result<CrewSyncSummary> crew_sync_project(std::optional<std::int64_t> selected_team,
                                          const ApiClient& client, const fs::path& project,
                                          std::int64_t now, const CrewSyncOptions& options) {
  CrewSyncSummary summary;
  const std::optional<std::string> sharing = read_project_sharing(project);
  const std::optional<std::int64_t> cloud_id = synced_cloud_id(project, selected_team, sharing);
  if (!cloud_id) return summary;

  MVL_ASSIGN_OR_RETURN(const SyncRunLock run_lock,
                       SyncRunLock::acquire(project, options.lock_wait));
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, open_crew_sync_store(project, *cloud_id));
  ProjectFileListing walk = list_project_files(project, options.hash_file);
  if (walk.error) return Error{*walk.error};
  const std::string name = default_project_name(project);
  log_line("[crew] sync project='{}' (cloud_id={}, {} local files)", name, *cloud_id,
           walk.files.size());

  MVL_ASSIGN_OR_RETURN(std::optional<ManifestResp> manifest,
                       fetch_manifest(client, project, *cloud_id, name, sharing, walk.files));
  if (!manifest) return summary;
  MVL_ASSIGN_OR_RETURN(const bool sync_files, take_manifest_markers(project, *manifest));
  if (!sync_files) return summary;

  CrewRunContext ctx;
  ctx.project = project;
  ctx.cloud_id = *cloud_id;
  ctx.client = &client;
  ctx.now = now;
  ctx.db = &db;
  MVL_ASSIGN_OR_RETURN(SyncMaps maps, sync_maps(ctx, db, walk, manifest->server, now, summary));
  MVL_TRY(hold_conflicts(db, project, now, maps, summary));
  run_plan(ctx, db, plan_crew_sync(maps.local, maps.server, maps.base), now, summary);
  return summary;
}

}  // namespace mvl
