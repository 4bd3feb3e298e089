/*
 * Creates uniquely named folders under the temporary base and ties each one to a `TempDir`, which
 * deletes the folder and its contents when it is destroyed or assigned over. `create_swept` also
 * writes the process id into the name, so a later call with the same prefix can tell which folders
 * belong to ended processes and delete them before making its own. Failure to create a folder is
 * returned as an error, while failures in sweeping or deleting are ignored.
 */
#include "os/tempdir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace mvl {

// An empty TMPDIR counts as unset.
std::filesystem::path temp_base_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp)
                                          : std::filesystem::path("/tmp");
}

Result<TempDir> TempDir::create(std::string_view prefix) {
  auto base = temp_base_dir();
  if (prefix.find('/') != std::string_view::npos)
    return Error{fmt::format("invalid temporary folder prefix: {}", prefix)};
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // `mkdtemp` overwrites the six X characters in place, so `pattern` then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{fmt::format("cannot make a temporary folder in {}: {}", base.string(),
                             std::generic_category().message(errno))};
  }
  return TempDir(std::filesystem::path(pattern));
}

namespace {

// The process id of a folder name "<prefix><pid>-XXXXXX"; none for another
// name.
std::optional<long> swept_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  // At most nine digits keep the number within a 32-bit process id. With prefix "job-",
  // "job-4321-a1B2c3" leaves "4321-a1B2c3": the dash is at 4, 11 - 4 - 1 = 6 characters follow,
  // and the answer is 4321.
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  if (rest.size() - dash - 1 != 6) return std::nullopt;  // mkdtemp's six characters
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  // Zero must not reach `kill`, where it means the caller's own process group.
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

Result<TempDir> TempDir::create_swept(std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos)
    return Error{fmt::format("invalid temporary folder prefix: {}", prefix)};
  const std::filesystem::path base = temp_base_dir();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<long> pid = swept_pid(name, prefix);
    // Folders with our own id may still be in use by another `TempDir` here.
    if (!pid || *pid == static_cast<long>(::getpid())) continue;
    // Only the user's own folders (never a link), of a process that is gone.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    // Signal 0 only tests for existence. EPERM means the process lives under another user, so only
    // ESRCH lets the folder go.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    // A separate error code, so one failed removal does not end the loop.
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);  // links inside are removed, not followed
  }
  std::string pattern =
      (base / fmt::format("{}{}-XXXXXX", prefix, static_cast<long>(::getpid()))).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{fmt::format("cannot make a temporary folder in {}: {}", base.string(),
                             std::generic_category().message(errno))};
  }
  return TempDir(std::filesystem::path(pattern));
}

// The emptied source path makes the other object's destructor do nothing.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // Our old folder goes first, as its path is about to be overwritten.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace mvl
