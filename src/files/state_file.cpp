/*
 * Locates the folder that holds the state folder and runs each file step relative to it: parent
 * folders first, then removal of a leftover temporary, then the replacing write.
 */
#include "files/state_file.h"

#include "files/root.h"

namespace mvl {

namespace fs = std::filesystem;

fs::path state_owner(const fs::path& path) {
  fs::path owner;
  fs::path walked;
  for (const fs::path& part : path) {
    // The last match wins, so /a/.mervoline/b/.mervoline/c gives /a/.mervoline/b.
    if (part == ".mervoline") owner = walked;
    walked /= part;
  }
  return owner.empty() ? path.parent_path() : owner;
}

Status write_tmp_rename(const fs::path& path, std::string_view bytes) {
  const fs::path owner = state_owner(path);
  if (path.has_parent_path() && path.parent_path() != owner)
    MVL_TRY(files::make_folders(owner, path.parent_path()));
  fs::path legacy = path;
  legacy.replace_extension("tmp");
  if (legacy != path) (void)files::remove_file(owner, legacy);
  return files::write_file(owner, path, bytes, files::WriteOptions::no_links());
}

}  // namespace mvl
