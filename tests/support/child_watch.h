#pragma once
// Test support: watching for processes that outlive a test.
//
// `adopt_orphans` makes the test program a subreaper, so that grandchildren
// whose parent died are handed to it (instead of to an init that may never
// reap them) and can be reaped here; `group_gone` and `process_gone` reap
// what they can and then ask the kernel whether anything is left.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace mvl::test {

inline void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The pid of a process that has ended (reaped at once): what a file named
// by a killed run carries.
inline long ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

// True when no process of the group `pgid` is left within `limit`.
inline bool group_gone(pid_t pgid, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {}
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True when the process `pid` is gone within `limit`.
inline bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ::waitpid(pid, nullptr, WNOHANG);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace mvl::test
