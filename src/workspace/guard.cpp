#include "workspace/guard.h"
#include "files/path_rules.h"
#include "files/program_folders.h"

#include "files/path_rules.h"

#include <optional>
#include <system_error>

namespace mvl {

namespace fs = std::filesystem;

std::vector<std::string> path_components(const fs::path& path) {
  const std::vector<std::string_view> parts = files::path_text_components(path.native());
  return {parts.begin(), parts.end()};
}

bool same_path(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
  const auto p = path_components(path);
  const auto b = path_components(base);
  if (b.size() > p.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

bool is_within_root(const fs::path& root, const fs::path& path) {
  const auto p = path_components(path);
  for (const std::string& name : p) {
    if (name == "..") return false;
  }
  const auto r = path_components(root);
  if (r.empty() || r.front() != "/") return false;
  if (p.size() <= r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  // The program's own folders lie within no root but themselves.
  return !files::reaches_program_folder(root, path);
}

namespace {

// The resolved nearest existing ancestor of an absolute target without
// "..": none when a link on the way cannot be resolved.
std::optional<fs::path> resolved_existing_ancestor(const fs::path& target) {
  fs::path candidate = target;
  while (true) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(candidate, ec);
    if (!ec && fs::exists(own)) {
      // It exists as a name; resolving it must work (a dangling or looping
      // link fails here and is refused).
      fs::path resolved = fs::canonical(candidate, ec);
      if (ec) return std::nullopt;
      return resolved;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
      // ENOTDIR: an ancestor is a file (or a link to one); keep climbing so
      // that ancestor is the one judged.
      if (ec != std::errc::not_a_directory) return std::nullopt;
    }
    if (!candidate.has_relative_path()) return std::nullopt;  // "/" itself is missing
    candidate = candidate.parent_path();
  }
}

}  // namespace

bool resolves_within_root(const fs::path& root, const fs::path& target) {
  if (root.empty() || !root.is_absolute() || !target.is_absolute()) return false;
  for (const std::string& name : path_components(target)) {
    if (name == "..") return false;
  }
  std::error_code ec;
  const fs::path resolved_root = fs::canonical(root, ec);
  if (ec) return false;
  const auto ancestor = resolved_existing_ancestor(target);
  if (!ancestor) return false;
  return path_starts_with(*ancestor, resolved_root);
}

Status check_write_target(const fs::path& root, const fs::path& target) {
  if (!is_within_root(root, target)) return Error{kOutsideWorkspace};
  // A name the file system cannot hold is that, not a way out.
  MVL_TRY(files::check_path_text(target.native()));
  if (!resolves_within_root(root, target)) return Error{kOutsideWorkspace};
  return ok_status();
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return path;
  return resolved;
}

}  // namespace mvl
