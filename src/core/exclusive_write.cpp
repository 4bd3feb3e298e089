#include "core/exclusive_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/fd.h"

namespace mvl {

Status create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  if (const int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return os_error(err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return os_error(err);
  }
  return ok_status();
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return os_error(errno);
  }
  return ok_status();
}

}  // namespace mvl
