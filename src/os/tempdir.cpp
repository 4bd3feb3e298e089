#include "os/tempdir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace mvl {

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
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{fmt::format("cannot make a temporary folder in {}: {}", base.string(),
                             std::generic_category().message(errno))};
  }
  return TempDir(std::filesystem::path(pattern));
}

Result<std::filesystem::path> private_temp_parent() {
  const std::filesystem::path parent =
      temp_base_dir() / fmt::format("mervoline-{}", static_cast<unsigned long>(::getuid()));
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{fmt::format("cannot make a temporary folder in {}: {}", parent.string(),
                             std::generic_category().message(errno))};
  }
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    return Error{
        fmt::format("the temporary folder {} is not the user's private folder", parent.string())};
  }
  return parent;
}

Result<TempDir> TempDir::create_swept(std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos)
    return Error{fmt::format("invalid temporary folder prefix: {}", prefix)};
  MVL_ASSIGN_OR_RETURN(const std::filesystem::path parent, private_temp_parent());
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // "<prefix><pid>-XXXXXX"
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);  // links inside are removed, not followed
  }
  std::string pattern =
      (parent / fmt::format("{}{}-XXXXXX", prefix, static_cast<long>(::getpid()))).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{fmt::format("cannot make a temporary folder in {}: {}", parent.string(),
                             std::generic_category().message(errno))};
  }
  return TempDir(std::filesystem::path(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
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
