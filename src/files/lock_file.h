#pragma once
// An advisory lock across processes on a lock file of its own: flock(2),
// exclusive or shared, on a file opened (created 0600 when missing, never through a
// link) for as long as the holder keeps the descriptor. Threads of one
// process exclude each other too (each holder opens the file itself).
//
// A lock file holds nothing but the lock, so one that is no regular file (a
// folder, a link, a named pipe, a socket put under its name) is replaced by
// a new lock file, and one of the user's own that lost its mode gets 0600
// back; both are logged. What cannot be mended without losing something (a
// folder with entries, another user's file) fails with
// "lock_file_broken: <path>: <what is wrong>", as does any other failure to
// open it.
//
// Any thread; errors are texts.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/fd.h"
#include "core/result.h"

namespace mvl::files {

inline constexpr const char* kLockFileBroken = "lock_file_broken";

enum class LockMode {
  exclusive,  // one holder at a time
  shared,     // any number of holders, while nobody holds it exclusively
};

// Waits up to `wait` for the lock on `path` (its folder must exist), then
// fails with `busy_error` (code lock_timeout).
Result<UniqueFd> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait,
                           const std::string& busy_error, LockMode mode = LockMode::exclusive);

}  // namespace mvl::files
