#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/fd.h"
#include "core/unicode.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Where the final name component of a path text starts and how long it is.
// The final component is the last one that is neither empty nor "."; a path
// whose final component is ".." (or that has none: "", "/", ".") has no name.
struct NamePos {
  std::size_t start;
  std::size_t length;
};

std::optional<NamePos> final_name_pos(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = text.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view piece = text.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") return NamePos{start, piece.size()};
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

// Makes a rename in the folder of `path` durable; a folder that cannot be
// opened or synced (some file systems refuse) leaves the rename as it is.
void sync_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// How the temporary is opened: created or truncated (mode 0666 less the
// umask), or created afresh with mode 0600, links not followed.
enum class TempAccess { shared, private_new };

// What a failed write does with its temporary.
enum class TempOnFailure { remove, keep };

// Opens `temp` as `access` asks; returns the descriptor or -1 with errno set.
int open_temp(const fs::path& temp, TempAccess access) {
  if (access == TempAccess::shared)
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// As write_atomic, through `temp` (a name in the folder of `path`). When
// `temp` cannot be opened it is left as it is; a failure after that removes
// it or keeps it as `on_failure` asks.
Status write_atomic_via(const fs::path& temp, const fs::path& path, std::string_view bytes,
                        TempAccess access, TempOnFailure on_failure) {
  const int fd = open_temp(temp, access);
  if (fd < 0) return os_error(errno);
  // A umask may have narrowed the private mode; set it to exactly 0600.
  int err = access == TempAccess::private_new && ::fchmod(fd, 0600) != 0 ? errno : 0;
  if (err == 0) err = write_all(fd, bytes);
  // The bytes reach the disk before the name does: a power cut leaves the
  // old file or the new one, never an empty one.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    if (on_failure == TempOnFailure::remove) ::unlink(temp.c_str());
    return os_error(err);
  }
  sync_folder_of(path);
  return ok_status();
}

}  // namespace

fs::path atomic_temp_path(const fs::path& path) {
  const std::string& text = path.native();
  const auto pos = final_name_pos(text);
  if (!pos) return path / "..tmp";
  const std::string name =
      unicode::lossy_utf8(std::string_view(text).substr(pos->start, pos->length));
  return fs::path(text.substr(0, pos->start) + "." + name + ".tmp");
}

Status write_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic_via(atomic_temp_path(path), path, bytes, TempAccess::shared,
                          TempOnFailure::remove);
}

Status write_string_atomic(const fs::path& path, std::string_view text) {
  const std::string& native = path.native();
  const auto pos = final_name_pos(native);
  if (!pos || !unicode::is_valid_utf8(std::string_view(native).substr(pos->start, pos->length)))
    return Error{"bad_file_path"};
  return write_atomic(path, text);
}

Status write_atomic_private(const fs::path& path, std::string_view bytes) {
  const fs::path temp = atomic_temp_path(path);
  // A stale sibling may carry a wider mode; start from a fresh file.
  ::unlink(temp.c_str());
  return write_atomic_via(temp, path, bytes, TempAccess::private_new, TempOnFailure::remove);
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(ec);
  if (::chmod(dir.c_str(), 0700) != 0) return os_error(errno);
  return ok_status();
}

}  // namespace mvl
