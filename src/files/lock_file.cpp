#include "files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/errors.h"

namespace mvl::files {

Result<UniqueFd> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait,
                           const std::string& busy_error, LockMode mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_error(errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  const int operation = mode == LockMode::shared ? LOCK_SH : LOCK_EX;
  while (::flock(fd.get(), operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return os_error(errno);
    if (std::chrono::steady_clock::now() >= deadline)
      return Error{busy_error, ErrorCode::lock_timeout};
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return fd;
}

}  // namespace mvl::files
