/*
 * Checks whether a path is taken; a status that cannot be read answers false.
 */
#include "workspace/new_file.h"

#include <system_error>

namespace mvl {

namespace fs = std::filesystem;

bool path_has_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace mvl
