/*
 * Replaces a file by writing the full bytes to a second file and renaming that, so the target
 * keeps its old contents until the new ones are written and closed without error. An earlier
 * failure leaves the temporary file behind.
 */
#include "workspace/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"

namespace mvl {

namespace {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Status replace_file_via(const std::filesystem::path& temp, const std::filesystem::path& target,
                        std::string_view bytes, OnRenameFailure on_rename_failure) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{os_error_text(errno)};
  int err = write_all(fd, bytes);
  // Close can report a late write error; an earlier one takes precedence.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Error{os_error_text(err)};

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, as unlink may overwrite errno.
    err = errno;
    if (on_rename_failure == OnRenameFailure::remove_temp) ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  }
  return ok_status();
}

}  // namespace mvl
