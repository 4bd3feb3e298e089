#include "core/fd.h"

#include <unistd.h>

#include <cerrno>

namespace mvl {

void UniqueFd::reset(int fd) noexcept {
  const int held = std::exchange(fd_, fd < 0 ? -1 : fd);
  if (held >= 0) ::close(held);
}

int UniqueFd::close() noexcept {
  const int held = std::exchange(fd_, -1);
  if (held < 0) return 0;
  return ::close(held) == 0 ? 0 : errno;
}

}  // namespace mvl
