#include "core/exclusive_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/fd.h"

namespace mvl {

namespace {

// The process's umask without changing it (umask(2) would, for a moment,
// for every thread): the "Umask:" line of /proc/self/status, else 022.
mode_t current_umask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 022;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 022;
  buffer[n] = '\0';
  const char* line = ::strstr(buffer, "Umask:");
  if (line == nullptr) return 022;
  return static_cast<mode_t>(::strtoul(line + 6, nullptr, 8)) & 0777;
}

}  // namespace

Status create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return Error{os_error_text(EEXIST)};
  // The content is written whole to a temporary beside the target, which
  // then takes the name without replacing anything: a writer killed half
  // way leaves no empty or partial file under the name.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  (void)::fchmod(fd, 0666 & ~current_umask());
  int err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
    err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return Error{os_error_text(errno)};
  }
  return ok_status();
}

}  // namespace mvl
