#include "os/tempdir.h"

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
