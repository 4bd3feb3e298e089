#include "core/file_read.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/errors.h"
#include "core/fd.h"
#include "core/unicode.h"

namespace mvl {

Status read_descriptor(int fd, const std::function<void(std::string_view)>& take) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return ok_status();
    take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

namespace {

// Reads the open descriptor to its end, piece by piece; closes it.
Status read_fd_chunks(int fd, const std::function<void(std::string_view)>& take) {
  const UniqueFd owned(fd);
  return read_descriptor(fd, take);
}

}  // namespace

namespace {

int refusal_of(int fd, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // proc and sysfs sit on anonymous devices (major number 0), as tmpfs and
  // network file systems do; files on a disk need no second look.
  if (major(st.st_dev) != 0) return 0;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC))
    return EINVAL;
  return 0;
}

// As `open_regular_file`, also giving the file's status.
Result<int> open_regular_file_stat(const std::filesystem::path& path, struct stat& st) {
  // Without O_NONBLOCK, opening a pipe waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  int refused = ::fstat(fd, &st) != 0 ? errno : refusal_of(fd, st);
  if (refused != 0) {
    ::close(fd);
    return os_error(refused);
  }
  // Of the status flags only O_NONBLOCK was set at the open.
  (void)::fcntl(fd, F_SETFL, 0);
  return fd;
}

}  // namespace

int regular_file_refusal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return refusal_of(fd, st);
}

int regular_file_refusal(int fd, const struct stat& st) { return refusal_of(fd, st); }

Result<int> open_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return open_regular_file_stat(path, st);
}

Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& take) {
  auto fd = open_regular_file(path);
  if (!fd.ok()) return std::move(fd).take_error();
  return read_fd_chunks(*fd, take);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  struct stat st {};
  auto fd = open_regular_file_stat(path, st);
  if (!fd.ok()) return std::move(fd).take_error();
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  MVL_TRY(read_fd_chunks(*fd, [&out](std::string_view piece) { out.append(piece); }));
  return out;
}

Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  auto fd = open_regular_file_stat(path, st);
  if (!fd.ok()) return std::move(fd).take_error();
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(*fd);
    return os_error(EFBIG);
  }
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  bool too_large = false;
  MVL_TRY(read_fd_chunks(*fd, [&](std::string_view piece) {
    // A file that grows while it is read stops growing the text.
    if (too_large || out.size() + piece.size() > max_bytes) {
      too_large = true;
      return;
    }
    out.append(piece);
  }));
  if (too_large) return os_error(EFBIG);
  if (!unicode::is_valid_utf8(out)) return Error{std::string(kInvalidUtf8StreamText)};
  return out;
}

bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  char* resolved_root = ::realpath(root.c_str(), nullptr);
  char* resolved_path = ::realpath(path.c_str(), nullptr);
  bool inside = false;
  if (resolved_root != nullptr && resolved_path != nullptr) {
    const std::string_view base(resolved_root);
    const std::string_view file(resolved_path);
    inside = file.size() > base.size() && file.starts_with(base) &&
             (base == "/" || file[base.size()] == '/');
  }
  std::free(resolved_root);
  std::free(resolved_path);
  return inside;
}

Result<std::string> read_file_text_within(const std::filesystem::path& root,
                                          const std::filesystem::path& path,
                                          std::uint64_t max_bytes) {
  struct stat st {};
  // Only a link (or a path through one) can lead out; plain files are read.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !resolves_inside(root, path)) {
    return Error{"outside_folder"};
  }
  return read_file_text(path, max_bytes);
}

}  // namespace mvl
