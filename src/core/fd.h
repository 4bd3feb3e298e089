#pragma once
// An owned file descriptor.
//
// `UniqueFd` closes the descriptor it holds when it goes out of scope, is
// reset or is assigned another one, so a function that opens a descriptor
// returns on any path without closing it by hand. Move-only; -1 means none.
//
//   UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!fd) return os_error(errno);
//   ... ::read(fd.get(), ...) ...
//
// A writer whose data may only fail to reach the disk at the close (NFS, a
// full quota) calls `close()` itself and checks what it returns; the
// destructor cannot report anything. `close` is never retried: on Linux the
// descriptor is gone even when close(2) reports EINTR.
//
// `write_all` writes a whole buffer to a descriptor, retrying interrupted
// and short writes.

#include <string_view>
#include <utility>

namespace mvl {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it (to an owner such as
  // fdopendir that closes it itself).
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now: 0, or the errno of close(2). 0 when none
  // was held.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`: 0, or the errno of the write(2) that
// failed (EINTR is retried, never returned).
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace mvl
