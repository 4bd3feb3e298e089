#include "files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/log.h"

namespace mvl::files {

namespace {

constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Error broken(const std::filesystem::path& path, std::string_view what) {
  return Error{fmt::format("{}: {}: {}", kLockFileBroken, path.string(), what)};
}

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

// Puts a regular lock file in place of the entry at `path`, which is no
// regular file. Under an exclusive lock on the folder, so that of two
// processes replacing it only one removes, and only what it looked at: the
// entry is looked at again under that lock.
Status replace_entry(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held) return broken(path, os_error_text(errno));
  while (::flock(held.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return broken(path, os_error_text(errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? ok_status() : Status{broken(path, os_error_text(errno))};
  }
  if (S_ISREG(st.st_mode)) return ok_status();  // replaced meanwhile
  const int removed = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (removed != 0 && errno != ENOENT) {
    // A folder with something in it is left as it is: nothing is lost.
    if (errno == ENOTEMPTY || errno == EEXIST)
      return broken(path,
                    fmt::format("{} that is not empty, not a lock file", kind_of(st.st_mode)));
    return broken(path, fmt::format("{}, not a lock file, and it cannot be removed: {}",
                                    kind_of(st.st_mode), os_error_text(errno)));
  }
  log_line("[lock] {} was {}, not a lock file: replaced", path.string(), kind_of(st.st_mode));
  return ok_status();
}

// The lock file opened for locking; see lock_file.h for what is replaced.
Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    UniqueFd fd(::open(path.c_str(), kOpenFlags, 0600));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return broken(path, os_error_text(errno));
      if (S_ISREG(st.st_mode)) return fd;
      fd.reset();  // a named pipe or a device opens: it is no lock file
    } else {
      const int err = errno;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return broken(path, os_error_text(err));
      }
      if (S_ISREG(st.st_mode)) {
        // A lock file of ours that lost its mode gets it back; another
        // user's is never touched.
        if ((err == EACCES || err == EPERM) && st.st_uid == ::geteuid() &&
            ::chmod(path.c_str(), 0600) == 0) {
          log_line("[lock] {} had mode {:04o}: set to 0600", path.string(), st.st_mode & 07777);
          continue;
        }
        if (err == EACCES || err == EPERM) {
          return broken(path, fmt::format("not writable (mode {:04o}, owner {}): {}",
                                          st.st_mode & 07777, st.st_uid, os_error_text(err)));
        }
        return broken(path, os_error_text(err));
      }
    }
    MVL_TRY(replace_entry(path));
  }
  return broken(path, "keeps changing while it is opened");
}

}  // namespace

Result<UniqueFd> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait,
                           const std::string& busy_error, LockMode mode) {
  MVL_ASSIGN_OR_RETURN(UniqueFd fd, open_lock_file(path));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  const int operation = mode == LockMode::shared ? LOCK_SH : LOCK_EX;
  while (::flock(fd.get(), operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return broken(path, os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline)
      return Error{busy_error, ErrorCode::lock_timeout};
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return fd;
}

}  // namespace mvl::files
