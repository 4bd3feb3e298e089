#pragma once
// The knowledge sync's shared state: whether a sync runs, and the time and
// error of the last one. Its lock may be held across a whole sync, which is
// how a second sync is refused while one runs. Added to the application's
// states by the team knowledge subsystem (knowledge/subsystem.h).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace mvl {

struct SyncState {
  std::mutex mutex;
  bool syncing = false;
  std::optional<std::int64_t> last_sync_secs;
  std::optional<std::string> last_error;
};

}  // namespace mvl
