#pragma once
// The knowledge sync's shared state: whether a sync pass runs, and the time
// and error of the last one. The syncing flag, not the lock, keeps a second
// pass out; the lock is held only for the short check-and-set and updates,
// never across network or disk work. Added to the application's states by
// the team knowledge subsystem (knowledge/subsystem.h).

#include <mutex>
#include <optional>
#include <string>

namespace mvl {

struct SyncState {
  std::mutex mutex;
  bool syncing = false;
  std::optional<std::string> last_sync;   // RFC 3339 UTC of the last completed pass
  std::optional<std::string> last_error;  // why the last pass ended early
};

}  // namespace mvl
