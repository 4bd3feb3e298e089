#include "commands/knowledge/sync.h"

#include "knowledge/sync_run.h"
#include "knowledge/sync_state.h"

namespace mvl {

Status trigger_sync(CommandContext& ctx) {
  SyncState* state = ctx.states.find<SyncState>();
  if (state == nullptr) return Error{"the knowledge sync is not set up"};
  run_knowledge_sync(ctx, *state);
  return ok_status();
}

SyncStatus get_sync_status(CommandContext& ctx) {
  SyncState* state = ctx.states.find<SyncState>();
  if (state == nullptr) return {};
  std::lock_guard lock(state->mutex);
  return SyncStatus{state->syncing, state->last_error, state->last_sync};
}

void register_sync_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("trigger_sync", K::async, trigger_sync);
  table.add("get_sync_status", K::sync, get_sync_status);
}

}  // namespace mvl
