/*
 * Runs one pass that mirrors the enabled collections of the portal's teams into the local
 * knowledge folder. run_knowledge_sync gets the token and configuration, claims the syncing flag
 * in SyncState, fetches the manifest and works through teams and collections one after another.
 * The flag keeps passes from overlapping: begin_sync sets it under the state's mutex, and a
 * SyncingGuard clears it however the pass ends. Once the flag is held, a failure before the first
 * collection ends the pass with an error in the state, whereas a failing collection is logged and
 * announced and the next one still gets its turn.
 */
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
  // Expects begin_sync to have set the flag already; nothing is locked or set here.
  explicit SyncingGuard(SyncState& state) : state_(state) {}
  // A copy would clear the flag a second time, perhaps while a later pass holds it.
  SyncingGuard(const SyncingGuard&) = delete;
  SyncingGuard& operator=(const SyncingGuard&) = delete;
  ~SyncingGuard() {
    // After finish the flag may already belong to a newer pass, so it must not be touched again.
    if (done_) return;
    std::lock_guard lock(state_.mutex);
    state_.syncing = false;
  }
  // The update runs with the mutex held, so whoever locks it sees the cleared flag together with
  // the matching last_error or last_sync. The update must not lock that mutex itself. done_ is set
  // last, so if the update throws, the destructor still clears the flag.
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

// Ids 3 and 7 give "[3, 7]", an empty list gives "[]".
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
  // Decided before a client is made, so a collection that is not due costs no request.
  if (!pages_fetch_due(load_local_pages(dir, collection.id), now)) return;
  // Pages are requested on behalf of the owning team, so the pass's own client, made without a
  // team, does not serve here.
  auto client = api_client_new(config.dashboard_url, token, static_cast<std::int64_t>(team.id));
  if (!client.ok()) {
    log("[sync]   pages: " + client.error());
    return;
  }
  const std::string path = "collections/" + std::to_string(collection.id) + "/pages";
  Result<json::Value> answer = desktop_request(client.value(), "GET", path, {}, std::nullopt);
  // Starts as an error, so every path below ends in this one result: readable pages or the reason
  // there are none.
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
    // A portal that lacks this route is passed over without a log line, and the local pages stay
    // as they are.
    if (pages.code() == ErrorCode::route_missing) return;
    // Code and detail must both match before local pages are removed; any other not-found answer
    // is merely logged.
    if (pages.code() == ErrorCode::portal_not_found &&
        pages.error_record().detail == "collection_not_found") {
      // Written like a real answer but with no pages, which is how the local pages of a hidden
      // collection get removed.
      const PagesResponse hidden{PageCollection{collection.id, ""}, {}};
      if (auto cleared = write_collection_pages(dir, team_id, hidden, now); cleared.ok())
        log("[sync]   pages: collection hidden, " + std::to_string(cleared.value().removed) +
            " removed");
      return;
    }
    log("[sync]   pages: " + pages.error());
    return;
  }
  // Checked before writing, because write_collection_pages also removes pages and must not act on
  // another collection's answer.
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

// Ends the pass with an error the views are told of.
void fail_sync(SyncingGuard& guard, CommandContext& ctx, const std::string& error) {
  // The event goes out while the state's mutex is held, after last_error is set. A listener called
  // directly from emit must therefore not lock the state.
  guard.finish([&](SyncState& s) {
    s.last_error = error;
    events::emit(ctx.events, events::kSyncError, error);
  });
}

// The desktop token for the configured portal, or nothing (logged why).
std::optional<std::string> sync_token(CommandContext& ctx, const SyncLog& log) {
  // A failed lookup and an absent token differ only in the log; the caller gets nothing in both
  // cases.
  auto token = get_token_for(ctx.config.load().dashboard_url);
  if (!token.ok()) {
    log("[sync] Error reading keychain: " + token.error());
    return std::nullopt;
  }
  if (!token.value()) {
    log("[sync] No token in keychain, skipping");
    return std::nullopt;
  }
  log("[sync] Token found in keychain");
  return *token.value();
}

// Takes the syncing flag; false while another pass holds it.
bool begin_sync(SyncState& state, const SyncLog& log) {
  // Test and set share one lock, so of two passes starting together only one gets true. That
  // caller must hand the flag to a SyncingGuard at once.
  std::lock_guard lock(state.mutex);
  if (state.syncing) {
    log("[sync] Already syncing, skipping");
    return false;
  }
  state.syncing = true;
  // Cleared only after the flag is won, so a refused start leaves the running pass's state alone.
  state.last_error.reset();
  return true;
}

// The portal's manifest, or nothing with the pass ended: an expired token
// says so, any other failure is a sync error.
std::optional<ManifestResponse> manifest_or_fail(const ApiClient& client, SyncingGuard& guard,
                                                 CommandContext& ctx, const SyncLog& log) {
  auto manifest = fetch_sync_manifest(client);
  if (manifest.ok()) return std::move(manifest).value();
  if (manifest.code() == ErrorCode::unauthorized) {
    log("[sync] Unauthorized — token expired");
    // An expired token has its own event and is not sent as a sync error, so listeners can tell
    // the two apart.
    guard.finish([&](SyncState& s) {
      s.last_error = "Token expired";
      events::emit(ctx.events, events::kAuthExpired);
    });
  } else {
    log("[sync] Manifest error: " + manifest.error());
    fail_sync(guard, ctx, manifest.error());
  }
  return std::nullopt;
}

// The team's folder beneath the knowledge folder (never through a link),
// with its configuration written; nothing for a team with no usable name.
std::optional<fs::path> prepare_team_dir(const fs::path& knowledge, const TeamWithCollections& team,
                                         const AppConfig& config, const SyncLog& log) {
  const std::optional<fs::path> team_dir = team_dir_for(knowledge, team);
  if (!team_dir) return std::nullopt;
  log("[sync] Team dir: " + team_dir->string());
  // Only the last part of the path is passed, relative to the opened root, so the folder is made
  // directly beneath the knowledge folder. A failure here is not reported; the path is returned
  // all the same.
  if (auto root = files::Root::open(knowledge); root.ok()) {
    (void)root->make_folders(team_dir->filename().native(), files::Links::none);
  }
  (void)write_team_config(*team_dir, team, config.dashboard_url);
  return team_dir;
}

// One enabled collection: its cards, tried once more after a pause when the
// first attempt fails, then its pages.
void sync_enabled_collection(CommandContext& ctx, const SyncRunOptions& options,
                             const ApiClient& client, const AppConfig& config,
                             const std::string& token, const TeamWithCollections& team,
                             const fs::path& team_dir, const CollectionInfo& collection) {
  const SyncLog& log = options.log;
  log("[sync] Syncing collection '" + collection.name + "' (id=" + std::to_string(collection.id) +
      ", " + std::to_string(collection.card_count) + " cards)...");
  // A function rather than a value, so the second attempt carries its own time and not that of the
  // first.
  const auto sync_now = [&ctx] { return rfc3339_millis(ctx.clock.unix_millis().value_or(0)); };
  auto result = sync_collection(client, collection, team_dir, sync_now(), log);
  if (!result.ok()) {
    log("[sync] First attempt failed for '" + collection.name + "': " + result.error() +
        ", retrying in 30s...");
    // When the wait returns false the second attempt is skipped, and result still holds the first
    // error for the check below.
    if (ctx.clock.sleep_for(options.retry_wait, ctx.stop))
      result = sync_collection(client, collection, team_dir, sync_now(), log);
  }
  if (!result.ok()) {
    log("[sync] Collection '" + collection.name + "' failed: " + result.error());
    // Only the event and the log tell of this failure; last_error is not set, because the pass
    // goes on.
    events::emit(ctx.events, events::kSyncError, collection.name + ": " + result.error());
    // Pages are fetched independently of cards, so they are still brought up to date when the
    // cards failed.
    sync_collection_pages(ctx, config, token, team, collection, log);
    return;
  }
  const CollectionSyncResult& done = result.value();
  log("[sync] Collection '" + collection.name + "': " + std::to_string(done.cards_synced) +
      " cards synced, " + std::to_string(done.cards_deleted) + " deleted, " +
      std::to_string(done.cards_kept_local) + " kept as edited on this computer, " +
      std::to_string(done.cards_team_differs) +
      " of them with a different team version kept beside them");
  events::emit(ctx.events, events::kSyncCollectionDone,
               events::SyncCollectionDone{done.cards_deleted, done.cards_synced, collection.name,
                                          done.cards_kept_local, done.cards_team_differs});
  sync_collection_pages(ctx, config, token, team, collection, log);
}

}  // namespace

void run_knowledge_sync(CommandContext& ctx, SyncState& state, const SyncRunOptions& options) {
  const SyncLog& log = options.log;
  log("[sync] Starting sync...");
  // Token and setup are checked before the flag is claimed, so returning early changes nothing in
  // the state and emits no event.
  const std::optional<std::string> token = sync_token(ctx, log);
  if (!token) return;
  // This one copy serves the rest of the pass; a collection enabled meanwhile is picked up by the
  // next pass.
  const AppConfig config = ctx.config.load();
  if (!config.setup_complete) {
    log("[sync] Setup not complete, skipping");
    return;
  }
  log("[sync] Enabled collections: " + id_list(config.enabled_collection_ids));
  if (!begin_sync(state, log)) return;
  // Must directly follow begin_sync: from here on every return, and an exception as well, releases
  // the flag.
  SyncingGuard guard(state);
  events::emit(ctx.events, events::kSyncStarted);

  auto client = api_client_new(config.dashboard_url, *token, std::nullopt);
  if (!client.ok()) {
    log("[sync] Error creating API client: " + client.error());
    fail_sync(guard, ctx, client.error());
    return;
  }
  log("[sync] Fetching manifest from " + config.dashboard_url + "...");
  const std::optional<ManifestResponse> manifest =
      manifest_or_fail(client.value(), guard, ctx, log);
  if (!manifest) return;
  log("[sync] Manifest: " + std::to_string(manifest->teams.size()) + " teams");
  for (const auto& team : manifest->teams)
    log("[sync]   Team '" + team.name + "': " + std::to_string(team.collections.size()) +
        " collections");

  // The mirror is the program's own folder beneath the workspace: never
  // written through a link that leads elsewhere.
  if (Status prepared = prepare_knowledge_dir(config); !prepared.ok()) {
    log("[sync] " + prepared.error());
    fail_sync(guard, ctx, prepared.error());
    return;
  }
  const fs::path knowledge = knowledge_dir(config);
  const auto& enabled = config.enabled_collection_ids;
  for (const auto& team : manifest->teams) {
    // Decided before prepare_team_dir, so a team with nothing enabled gets no folder.
    if (!team_has_enabled_collection(team, enabled)) continue;
    const std::optional<fs::path> team_dir = prepare_team_dir(knowledge, team, config, log);
    if (!team_dir) continue;
    for (const auto& collection : team.collections) {
      if (std::find(enabled.begin(), enabled.end(), collection.id) == enabled.end()) {
        log("[sync] Skipping collection '" + collection.name +
            "' (id=" + std::to_string(collection.id) + ", not enabled)");
        continue;
      }
      sync_enabled_collection(ctx, options, client.value(), config, *token, team, *team_dir,
                              collection);
    }
  }

  // Taken after the last collection, so it marks the end of the pass; state, log and event all
  // carry this same text.
  const std::string now = rfc3339_millis(ctx.clock.unix_millis().value_or(0));
  // Reached even when single collections failed, so last_sync means that a pass ran to its end,
  // not that every collection succeeded.
  guard.finish([&](SyncState& s) { s.last_sync = now; });
  log("[sync] Sync complete at " + now);
  // Sent after finish has cleared the flag, so a listener that starts another pass is not turned
  // away by this one.
  events::emit(ctx.events, events::kSyncComplete, now);
}

}  // namespace mvl
