/*
 * Derives a project's data paths from a hash of its folder path.
 */
#include "workspace/index_location.h"

#include "core/hash.h"
#include "core/unicode.h"
#include "os/folders.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

std::string project_key(const fs::path& project_dir) {
  // Resolving the path first gives an existing folder the same key when it is reached through a
  // symbolic link.
  const std::string text = unicode::lossy_utf8(canonical_or_self(project_dir).native());
  return blake3_hex(text).substr(0, 16);
}

fs::path index_db_dir(const fs::path& project_dir) {
  return index_root_dir() / project_key(project_dir);
}

fs::path crew_db_path(const fs::path& project_dir) { return index_db_dir(project_dir) / "crew.db"; }

}  // namespace mvl
