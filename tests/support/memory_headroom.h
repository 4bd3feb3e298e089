#pragma once
// Test support: running a piece of a test in a forked child whose address
// space may grow by only so much, so that code that would hold a huge file
// or body whole fails there (and only there) instead of passing.
//
// The child starts with the test program's mappings; its limit is what it
// has at the fork plus `headroom`. It runs `body` on its one thread and
// ends with body's code without running any destructor of the test
// program; an allocation failure ends it with 90.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>

namespace mvl::test {

inline std::uint64_t current_address_space() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return static_cast<std::uint64_t>(kib) * 1024;
}

// The child's exit code; -1 when it was killed or could not be started.
inline int run_with_headroom(std::uint64_t headroom, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const rlim_t limit = static_cast<rlim_t>(current_address_space() + headroom);
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(91);
    int code = 0;
    try {
      code = body();
    } catch (const std::bad_alloc&) {
      code = 90;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mvl::test
