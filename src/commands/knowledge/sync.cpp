/*
 * Starts knowledge sync passes and reports on them through one shared `SyncState`. The command
 * runs the pass within its own call, the tray entry hands the same pass to the pool, and the
 * status query reads the fields under the state's mutex. Fetching the manifest stays apart from
 * this and goes straight to the portal.
 */
#include "commands/knowledge/sync.h"

#include "knowledge/records.h"
#include "knowledge/sync_run.h"
#include "knowledge/sync_state.h"
#include "portal/api_client.h"
#include "portal/identity.h"

namespace mvl {

Status trigger_sync(CommandContext& ctx) {
  SyncState* state = ctx.states.find<SyncState>();
  if (state == nullptr) return Error{"the knowledge sync is not set up"};
  // The pass returns nothing here, so success says only that the call ended.
  run_knowledge_sync(ctx, *state);
  return ok_status();
}

SyncStatus get_sync_status(CommandContext& ctx) {
  SyncState* state = ctx.states.find<SyncState>();
  if (state == nullptr) return {};
  // The three fields are copied under one lock, so they belong to the same moment.
  std::lock_guard lock(state->mutex);
  return SyncStatus{state->syncing, state->last_error, state->last_sync};
}

Result<json::Value> fetch_manifest(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token, get_token_for(config.dashboard_url));
  if (!token) return Error{"not_signed_in"};
  MVL_ASSIGN_OR_RETURN(ApiClient client,
                       api_client_new(config.dashboard_url, *token, std::nullopt));
  MVL_ASSIGN_OR_RETURN(ManifestResponse manifest, fetch_sync_manifest(client));
  return manifest_to_value(manifest);
}

bool tray_sync_task(CommandContext& ctx) {
  SyncState* state = ctx.states.find<SyncState>();
  if (state == nullptr) return false;
  // The task keeps a reference to the context and a pointer to the state, so both must outlive it.
  return ctx.pool.spawn([&ctx, state] { run_knowledge_sync(ctx, *state); });
}

void register_sync_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("trigger_sync", K::async, trigger_sync);
  table.add("get_sync_status", K::sync, get_sync_status);
  table.add("fetch_manifest", K::async, fetch_manifest);
}

}  // namespace mvl
