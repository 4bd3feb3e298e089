#pragma once
// An advisory lock across processes on a lock file of its own: flock(2),
// exclusive or shared, on a file opened (created 0600 when missing, never through a
// link) for as long as the holder keeps the descriptor. Threads of one
// process exclude each other too (each holder opens the file itself).
//
// Any thread; errors are texts.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/fd.h"
#include "core/result.h"

namespace mvl::files {

enum class LockMode {
  exclusive,  // one holder at a time
  shared,     // any number of holders, while nobody holds it exclusively
};

// Waits up to `wait` for the lock on `path` (its folder must exist), then
// fails with `busy_error` (code lock_timeout).
Result<UniqueFd> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait,
                           const std::string& busy_error, LockMode mode = LockMode::exclusive);

}  // namespace mvl::files
