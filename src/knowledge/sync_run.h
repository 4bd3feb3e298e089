#pragma once
// One knowledge sync pass: mirrors every enabled collection of the user's
// teams from the portal into <workspace>/.mervoline/knowledge, writes each
// team folder's `.config`, mirrors each enabled collection's knowledge pages
// into <workspace>/.mervoline/pages (only against the portal backend, at
// most once in 900 s per collection), and reports through `SyncState`, the
// events sync-started / sync-collection-done / sync-complete / sync-error /
// auth-expired and one "[sync]" log line per step.
//
// At most one pass works at a time: a pass that finds the syncing flag set
// logs "[sync] Already syncing, skipping" and ends without an event. The
// flag is cleared by a guard, so a pass never leaves it set, whatever way it
// ends. A collection that fails is tried once more after `retry_wait`; a
// failed collection does not end the pass. Blocking: run it on a task.
// Callers: the command `trigger_sync` and the tray's sync task.

#include <chrono>

#include "app/context.h"
#include "knowledge/collection_sync.h"
#include "knowledge/sync_state.h"

namespace mvl {

struct SyncRunOptions {
  SyncLog log = log_to_stderr;
  std::chrono::milliseconds retry_wait = std::chrono::seconds(30);
};

void run_knowledge_sync(CommandContext& ctx, SyncState& state, const SyncRunOptions& options = {});

}  // namespace mvl
