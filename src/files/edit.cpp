/*
 * Changes a text file optimistically: the new text is computed from a first snapshot with no lock
 * held, and the lock covers only the second look and the write. Snapshots carry a fingerprint so
 * that the two looks can be compared, and the lock is a descriptor owned by ProjectFileLock, let
 * go when that object ends.
 */
#include "files/edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/hash.h"
#include "core/limits.h"
#include "files/lock_file.h"
#include "os/folders.h"

namespace mvl::files {

namespace fs = std::filesystem;

std::optional<fs::path> project_lock_path(const fs::path& project) {
  const std::optional<fs::path> data = app_data_dir();
  if (!data) return std::nullopt;
  std::error_code ec;
  // Resolves links and dot components even when the end of the path does not exist, so different
  // spellings of one project lead to the same lock name.
  fs::path key = fs::weakly_canonical(project, ec);
  if (ec) key = project;
  return *data / "locks" / (blake3_hex(key.native()).substr(0, 16) + ".lock");
}

Result<ProjectFileLock> ProjectFileLock::acquire(const fs::path& project,
                                                 std::chrono::milliseconds timeout) {
  const std::optional<fs::path> path = project_lock_path(project);
  if (!path) return Error{"no data folder for the project lock"};
  MVL_TRY(ensure_private_dir(path->parent_path()));
  return acquire_file(*path, timeout);
}

Result<ProjectFileLock> ProjectFileLock::acquire_file(const fs::path& lock_file_path,
                                                      std::chrono::milliseconds timeout) {
  MVL_ASSIGN_OR_RETURN(UniqueFd fd, lock_file(lock_file_path, timeout, kLockTimeout));
  return ProjectFileLock(std::move(fd));
}

Result<Snapshot> read_snapshot(const Root& root, std::string_view rel, std::uint64_t max_bytes) {
  Result<UniqueFd> fd = root.open_file(rel);
  if (!fd.ok()) {
    // A missing file is a valid state, not a failure: two such snapshots compare equal, which lets
    // an edit create the file.
    if (fd.code() == ErrorCode::not_found) return Snapshot{};
    return std::move(fd).take_error();
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return os_error(errno);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return os_error(EFBIG);
  // The text is read from the descriptor that was looked at, so the
  // fingerprint and the text belong together.
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    // The file can grow after fstat, so the bound is checked again before each append: with a
    // bound of 100, 90 bytes held and 20 more read are refused.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return os_error(EFBIG);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  Snapshot out;
  out.fingerprint.exists = true;
  out.fingerprint.size = text.size();
  out.fingerprint.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.fingerprint.hash = blake3_hex(text);
  out.text = std::move(text);
  return out;
}

Result<bool> edit(const Root& root, std::string_view rel, const EditFunction& change,
                  const EditOptions& options) {
  const fs::path project = options.project.value_or(root.path());
  // Zero or negative attempts still give one try.
  for (int attempt = 0; attempt < std::max(1, options.attempts); ++attempt) {
    MVL_ASSIGN_OR_RETURN(const Snapshot before, read_snapshot(root, rel, options.max_bytes));
    MVL_ASSIGN_OR_RETURN(const std::optional<std::string> next, change(before.text));
    if (!next) return false;
    // Nothing is written that the file's readers would refuse.
    if (next->size() > options.max_bytes)
      return Error{text_too_large_error(next->size(), options.max_bytes)};
    // The lock belongs to this pass of the loop, so a retry drops it before the edit function runs
    // again.
    MVL_ASSIGN_OR_RETURN(ProjectFileLock lock, ProjectFileLock::acquire(project));
    MVL_ASSIGN_OR_RETURN(const Snapshot now, read_snapshot(root, rel, options.max_bytes));
    if (now.fingerprint != before.fingerprint) continue;  // changed meanwhile: read and edit again
    MVL_TRY(root.write(rel, *next, options.write));
    return true;
  }
  return Error{kFileChangedDuringEdit};
}

}  // namespace mvl::files
