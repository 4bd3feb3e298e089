/*
 * Closes held descriptors and writes buffers out in full.
 */
#include "core/fd.h"

#include <unistd.h>

#include <cerrno>

namespace mvl {

void UniqueFd::reset(int fd) noexcept {
  // The field changes before the close, so it never names a closed descriptor.
  const int held = std::exchange(fd_, fd < 0 ? -1 : fd);
  if (held >= 0) ::close(held);
}

int UniqueFd::close() noexcept {
  const int held = std::exchange(fd_, -1);
  if (held < 0) return 0;
  return ::close(held) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write of 4 of 10 bytes, the loop goes on with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace mvl
