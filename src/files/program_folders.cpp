#include "files/program_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fd.h"
#include "files/path_rules.h"
#include "os/folders.h"

namespace mvl::files {

namespace fs = std::filesystem;

namespace {

bool same_file(const struct stat& st, const ProgramFolder& folder) {
  return folder.present && st.st_dev == folder.device && st.st_ino == folder.inode;
}

bool starts_with_components(const fs::path& path, const fs::path& base) {
  const std::vector<std::string_view> p = path_text_components(path.native());
  const std::vector<std::string_view> b = path_text_components(base.native());
  if (b.empty() || b.front() != "/" || p.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> program_folder_paths() {
  std::vector<fs::path> out;
  const auto add = [&](const std::optional<fs::path>& folder) {
    if (folder && folder->is_absolute() && folder->has_relative_path()) out.push_back(*folder);
  };
  add(app_config_dir());
  add(app_data_dir());
  add(index_root_dir());
  if (const std::optional<fs::path> config_home = xdg_config_home())
    add(*config_home / "autostart");
  return out;
}

std::vector<ProgramFolder> program_folders() {
  std::vector<ProgramFolder> out;
  for (fs::path& path : program_folder_paths()) {
    ProgramFolder folder{std::move(path)};
    struct stat st {};
    if (::stat(folder.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folder.present = true;
      folder.device = st.st_dev;
      folder.inode = st.st_ino;
    }
    out.push_back(std::move(folder));
  }
  return out;
}

bool names_program_folder(const fs::path& path, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (starts_with_components(path, folder)) return true;
  }
  return false;
}

bool reaches_program_folder(const fs::path& root, const fs::path& path) {
  for (const fs::path& folder : program_folder_paths()) {
    if (starts_with_components(path, folder) && !starts_with_components(root, folder)) return true;
  }
  return false;
}

bool folder_within(int fd, const std::vector<ProgramFolder>& folders,
                   std::optional<FolderId> stop) {
  bool any = false;
  for (const ProgramFolder& folder : folders) any = any || folder.present;
  if (!any) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Up by "..", "../..", … from `fd`, each step looked at by its status
  // alone: the kernel walks the same parents as an open of each "..", and
  // no descriptor is made on the way (a walk per opened root and entry,
  // from many threads at once, would otherwise wait on the descriptor
  // table). A very deep walk goes on from a descriptor of where it got.
  constexpr std::size_t kLongestUp = 3000;
  UniqueFd held;
  int at = fd;
  std::string up;
  for (int depth = 0; depth < 4096; ++depth) {
    for (const ProgramFolder& folder : folders) {
      if (same_file(st, folder)) return true;
    }
    if (stop && st.st_dev == stop->device && st.st_ino == stop->inode) return false;
    if (up.size() > kLongestUp) {
      UniqueFd further(::openat(at, up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!further) return false;
      held = std::move(further);
      at = held.get();
      up.clear();
    }
    up += up.empty() ? ".." : "/..";
    struct stat above {};
    if (::fstatat(at, up.c_str(), &above, 0) != 0) return false;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false;  // "/"
    st = above;
  }
  return false;
}

bool entry_within(int fd, const std::vector<ProgramFolder>& folders, std::optional<FolderId> stop) {
  bool any = false;
  for (const ProgramFolder& folder : folders) any = any || folder.present;
  if (!any) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return folder_within(fd, folders, stop);
  // Anything else: the folder that holds it, as the file system names the
  // opened entry now (a link on the way is already resolved there).
  char buffer[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') return false;
  std::string real(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = real.rfind('/');
  real.resize(slash == 0 ? 1 : slash);
  const UniqueFd folder(::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder && folder_within(folder.get(), folders, stop);
}

Status check_not_program_folder(const fs::path& path) {
  if (names_program_folder(path, program_folder_paths())) return Error{kProgramFolderProtected};
  if (!path.is_absolute()) return ok_status();
  // The nearest existing ancestor, as the file system resolves it.
  fs::path probe = path;
  for (int step = 0; step < 4096; ++step) {
    const UniqueFd fd(::open(probe.c_str(), O_PATH | O_CLOEXEC));
    if (fd) {
      if (entry_within(fd.get(), program_folders())) return Error{kProgramFolderProtected};
      return ok_status();
    }
    if (!probe.has_relative_path()) return ok_status();
    probe = probe.parent_path();
  }
  return ok_status();
}

}  // namespace mvl::files
