#pragma once
// Edits that several processes may make to one project at once: the desktop
// program, `mvl-invoke`, the console tools, and agents that change the files
// directly.
//
// `ProjectFileLock` is an advisory lock across processes, one per project:
// flock(2) on `<data folder>/locks/<16 hex of BLAKE3 of the project path>.lock`
// (the path made canonical when it can be). Threads of one process exclude
// each other too (each holder opens the lock file itself). Programs that do
// not take it (an agent's editor) are caught by `edit`'s second look.
//
// `edit` is the read-modify-write: it reads the file and remembers its size,
// modification time and content hash, runs the edit function on the text,
// then, under the project's lock, writes the result only when the file is
// still as it was read; otherwise it reads again and runs the edit again (at
// most `attempts` times, then "file_changed_during_edit"). The edit
// function may therefore run more than once and must depend only on the text
// it is given. It answers the new text, or none to leave the file as it is.
//
// Any thread; errors are texts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"
#include "files/root.h"

namespace mvl::files {

inline constexpr const char* kFileChangedDuringEdit = "file_changed_during_edit";
inline constexpr const char* kLockTimeout = "project_lock_timeout";

// The lock file of a project (see above); none when no data folder is known.
std::optional<std::filesystem::path> project_lock_path(const std::filesystem::path& project);

class ProjectFileLock {
 public:
  ProjectFileLock() = default;
  ProjectFileLock(ProjectFileLock&&) noexcept = default;
  ProjectFileLock& operator=(ProjectFileLock&&) noexcept = default;

  // Waits up to `timeout` for the lock ("project_lock_timeout"); the lock
  // folder is created (0700) when missing.
  static Result<ProjectFileLock> acquire(
      const std::filesystem::path& project,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same lock on a lock file of the caller's choice (created 0600 when
  // missing, never through a link; its folder must exist).
  static Result<ProjectFileLock> acquire_file(
      const std::filesystem::path& lock_file,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  bool held() const { return fd_.valid(); }
  // Lets the lock go before the holder ends.
  void release() { fd_.reset(); }

 private:
  explicit ProjectFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The lock across processes of one of the program's state files that
// several processes load, change and save (linked roots, ledgers, the
// judgement service's budget): the same kind of lock as a project's, keyed
// by the file's path.
inline Result<ProjectFileLock> lock_state_file(const std::filesystem::path& file) {
  return ProjectFileLock::acquire(file);
}

// What `edit` compares: whether the file exists, its size, modification
// time and BLAKE3 hash.
struct Fingerprint {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string hash;

  bool operator==(const Fingerprint&) const = default;
};

// The text (none when the file is missing) and its fingerprint.
struct Snapshot {
  std::optional<std::string> text;
  Fingerprint fingerprint;
};
Result<Snapshot> read_snapshot(const Root& root, std::string_view rel,
                               std::uint64_t max_bytes = kMaxTextFileBytes);

using EditFunction =
    std::function<Result<std::optional<std::string>>(const std::optional<std::string>& current)>;

struct EditOptions {
  int attempts = 5;
  std::uint64_t max_bytes = kMaxTextFileBytes;
  WriteOptions write;
  // The project whose lock is taken; the root's own folder when none.
  std::optional<std::filesystem::path> project;
};

// The read-modify-write described above; true when the file was written.
Result<bool> edit(const Root& root, std::string_view rel, const EditFunction& change,
                  const EditOptions& options = {});

}  // namespace mvl::files
