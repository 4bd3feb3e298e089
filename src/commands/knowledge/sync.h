#pragma once
// Commands of the knowledge sync: starting a pass and reading its state.
//
//   trigger_sync      async -> null, once the pass has ended; its progress
//                              and outcome go through the events
//                              sync-started / sync-collection-done /
//                              sync-complete / sync-error / auth-expired and
//                              get_sync_status, never through this answer.
//                              A pass already running makes this one end at
//                              once (it logs "[sync] Already syncing,
//                              skipping").
//   get_sync_status   sync  -> SyncStatus {isSyncing, lastError, lastSync};
//                              no error of its own
//   fetch_manifest    async -> {"teams": [TeamWithCollections]} in the
//                              portal's order; "not_signed_in" without a
//                              token, else the manifest request's error text
//                              unchanged ("Unauthorized", "RateLimited",
//                              "API error: .."); emits nothing, leaves the
//                              sync state alone
//
// `tray_sync_task` starts one pass as a task for the tray's "sync now" entry
// (the same pass, single-flight rule, logs and events as `trigger_sync`);
// false when the task pool refused it.

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

struct SyncStatus {
  bool is_syncing = false;
  std::optional<std::string> last_error;
  std::optional<std::string> last_sync;

  bool operator==(const SyncStatus&) const = default;
};

constexpr auto json_record(SyncStatus*) {
  using namespace json::fields;
  using R = SyncStatus;
  return record("SyncStatus", required("isSyncing", &R::is_syncing),
                nullable("lastError", &R::last_error), nullable("lastSync", &R::last_sync));
}

void register_sync_commands(CommandTable& table);

Status trigger_sync(CommandContext& ctx);
SyncStatus get_sync_status(CommandContext& ctx);
Result<json::Value> fetch_manifest(CommandContext& ctx);
bool tray_sync_task(CommandContext& ctx);

}  // namespace mvl
