#include "knowledge/sync_run.h"

#include <algorithm>
#include <system_error>

#include "app/event_names.h"
#include "files/root.h"
#include "knowledge/folders.h"
#include "knowledge/pages.h"
#include "portal/identity.h"
#include "workspace/config.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Owns the syncing flag of one pass: `finish` clears it together with the
// pass's final update under the lock; the destructor clears it when the pass
// ended any other way.
class SyncingGuard {
 public:
  explicit SyncingGuard(SyncState& state) : state_(state) {}
  SyncingGuard(const SyncingGuard&) = delete;
  SyncingGuard& operator=(const SyncingGuard&) = delete;
  ~SyncingGuard() {
    if (done_) return;
    std::lock_guard lock(state_.mutex);
    state_.syncing = false;
  }
  template <typename Update>
  void finish(Update&& update) {
    std::lock_guard lock(state_.mutex);
    state_.syncing = false;
    update(state_);
    done_ = true;
  }

 private:
  SyncState& state_;
  bool done_ = false;
};

std::string id_list(const std::vector<std::uint32_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// The pages of one collection, at most once in 900 s, and only against the
// portal backend; every outcome is one log line, none ends the pass.
void sync_collection_pages(CommandContext& ctx, const AppConfig& config, const std::string& token,
                           const TeamWithCollections& team, const CollectionInfo& collection,
                           const SyncLog& log) {
  if (config.backend_profile != "portal") return;
  const std::uint64_t now = ctx.clock.unix_secs().value_or(0);
  const fs::path dir = pages_dir(config);
  if (!pages_fetch_due(load_local_pages(dir, collection.id), now)) return;
  auto client = api_client_new(config.dashboard_url, token, static_cast<std::int64_t>(team.id));
  if (!client.ok()) {
    log("[sync]   pages: " + client.error());
    return;
  }
  const std::string path = "collections/" + std::to_string(collection.id) + "/pages";
  Result<json::Value> answer = desktop_request(client.value(), "GET", path, {}, std::nullopt);
  Result<PagesResponse> pages = Error{"unknown"};
  if (answer.ok()) {
    pages = json::read_value<PagesResponse>(answer.value());
    if (!pages.ok()) {
      log("[desktop] unreadable answer: " + pages.error());
      pages = Error{"unknown"};
    }
  } else {
    pages = std::move(answer).take_error();
  }
  const std::optional<std::int64_t> team_id = static_cast<std::int64_t>(team.id);
  if (!pages.ok()) {
    if (pages.code() == ErrorCode::route_missing) return;
    if (pages.code() == ErrorCode::portal_not_found &&
        pages.error_record().detail == "collection_not_found") {
      const PagesResponse hidden{PageCollection{collection.id, ""}, {}};
      if (auto cleared = write_collection_pages(dir, team_id, hidden, now); cleared.ok())
        log("[sync]   pages: collection hidden, " + std::to_string(cleared.value().removed) +
            " removed");
      return;
    }
    log("[sync]   pages: " + pages.error());
    return;
  }
  if (pages.value().collection.id != collection.id) {
    log("[sync]   pages: answer for collection " + std::to_string(pages.value().collection.id) +
        " \u2260 " + std::to_string(collection.id) + ", ignored");
    return;
  }
  auto written = write_collection_pages(dir, team_id, pages.value(), now);
  if (!written.ok()) {
    log("[sync]   pages: write failed: " + written.error());
    return;
  }
  log("[sync]   pages: " + std::to_string(written.value().written) + " written, " +
      std::to_string(written.value().unchanged) + " unchanged, " +
      std::to_string(written.value().removed) + " removed");
}

}  // namespace

void run_knowledge_sync(CommandContext& ctx, SyncState& state, const SyncRunOptions& options) {
  const SyncLog& log = options.log;
  log("[sync] Starting sync...");
  auto token = get_token_for(ctx.config.load().dashboard_url);
  if (!token.ok()) {
    log("[sync] Error reading keychain: " + token.error());
    return;
  }
  if (!token.value()) {
    log("[sync] No token in keychain, skipping");
    return;
  }
  log("[sync] Token found in keychain");
  const AppConfig config = ctx.config.load();
  if (!config.setup_complete) {
    log("[sync] Setup not complete, skipping");
    return;
  }
  log("[sync] Enabled collections: " + id_list(config.enabled_collection_ids));
  {
    std::lock_guard lock(state.mutex);
    if (state.syncing) {
      log("[sync] Already syncing, skipping");
      return;
    }
    state.syncing = true;
    state.last_error.reset();
  }
  SyncingGuard guard(state);
  events::emit(ctx.events, events::kSyncStarted);

  auto client = api_client_new(config.dashboard_url, *token.value(), std::nullopt);
  if (!client.ok()) {
    log("[sync] Error creating API client: " + client.error());
    guard.finish([&](SyncState& s) {
      s.last_error = client.error();
      events::emit(ctx.events, events::kSyncError, client.error());
    });
    return;
  }
  log("[sync] Fetching manifest from " + config.dashboard_url + "...");
  auto manifest = fetch_sync_manifest(client.value());
  if (!manifest.ok()) {
    if (manifest.code() == ErrorCode::unauthorized) {
      log("[sync] Unauthorized — token expired");
      guard.finish([&](SyncState& s) {
        s.last_error = "Token expired";
        events::emit(ctx.events, events::kAuthExpired);
      });
    } else {
      log("[sync] Manifest error: " + manifest.error());
      guard.finish([&](SyncState& s) {
        s.last_error = manifest.error();
        events::emit(ctx.events, events::kSyncError, manifest.error());
      });
    }
    return;
  }
  const auto& teams = manifest.value().teams;
  log("[sync] Manifest: " + std::to_string(teams.size()) + " teams");
  for (const auto& team : teams)
    log("[sync]   Team '" + team.name + "': " + std::to_string(team.collections.size()) +
        " collections");

  const fs::path knowledge = knowledge_dir(config);
  // The mirror is the program's own folder beneath the workspace: never
  // written through a link that leads elsewhere.
  if (Status prepared = prepare_knowledge_dir(config); !prepared.ok()) {
    log("[sync] " + prepared.error());
    guard.finish([&](SyncState& s) {
      s.last_error = prepared.error();
      events::emit(ctx.events, events::kSyncError, prepared.error());
    });
    return;
  }
  const auto& enabled = config.enabled_collection_ids;
  for (const auto& team : teams) {
    if (!team_has_enabled_collection(team, enabled)) continue;
    const std::optional<fs::path> team_dir = team_dir_for(knowledge, team);
    if (!team_dir) continue;
    log("[sync] Team dir: " + team_dir->string());
    std::error_code ec;
    fs::create_directories(knowledge, ec);
    // The team folder is made beneath the knowledge folder, never through a link.
    if (auto root = files::Root::open(knowledge); root.ok()) {
      (void)root->make_folders(team_dir->filename().native(), files::Links::none);
    }
    (void)write_team_config(*team_dir, team, config.dashboard_url);
    for (const auto& collection : team.collections) {
      const std::string id = std::to_string(collection.id);
      if (std::find(enabled.begin(), enabled.end(), collection.id) == enabled.end()) {
        log("[sync] Skipping collection '" + collection.name + "' (id=" + id + ", not enabled)");
        continue;
      }
      log("[sync] Syncing collection '" + collection.name + "' (id=" + id + ", " +
          std::to_string(collection.card_count) + " cards)...");
      const auto sync_now = [&ctx] { return rfc3339_millis(ctx.clock.unix_millis().value_or(0)); };
      auto result = sync_collection(client.value(), collection, *team_dir, sync_now(), log);
      if (!result.ok()) {
        log("[sync] First attempt failed for '" + collection.name + "': " + result.error() +
            ", retrying in 30s...");
        if (ctx.clock.sleep_for(options.retry_wait, ctx.stop))
          result = sync_collection(client.value(), collection, *team_dir, sync_now(), log);
      }
      if (!result.ok()) {
        log("[sync] Collection '" + collection.name + "' failed: " + result.error());
        events::emit(ctx.events, events::kSyncError, collection.name + ": " + result.error());
        sync_collection_pages(ctx, config, *token.value(), team, collection, log);
        continue;
      }
      log("[sync] Collection '" + collection.name +
          "': " + std::to_string(result.value().cards_synced) + " cards synced, " +
          std::to_string(result.value().cards_deleted) + " deleted, " +
          std::to_string(result.value().cards_kept_local) + " kept as edited on this computer, " +
          std::to_string(result.value().cards_team_differs) +
          " of them with a different team version kept beside them");
      events::emit(ctx.events, events::kSyncCollectionDone,
                   events::SyncCollectionDone{
                       result.value().cards_deleted, result.value().cards_synced, collection.name,
                       result.value().cards_kept_local, result.value().cards_team_differs});
      sync_collection_pages(ctx, config, *token.value(), team, collection, log);
    }
  }

  const std::string now = rfc3339_millis(ctx.clock.unix_millis().value_or(0));
  guard.finish([&](SyncState& s) { s.last_sync = now; });
  log("[sync] Sync complete at " + now);
  events::emit(ctx.events, events::kSyncComplete, now);
}

}  // namespace mvl
