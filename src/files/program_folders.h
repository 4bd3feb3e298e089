#pragma once
// The program's own folders, which no file command reaches.
//
//   configuration folder  the desktop token, the identity, the judgement
//                         service's install key, config.json and its lock
//   data folder           indexes, locks, logs, the agents' server
//                         configuration, background work folders
//   index root            where MVL_DB_ROOT puts the indexes, when absolute
//   autostart folder      $XDG_CONFIG_HOME/autostart: what the session
//                         starts at login
//
// (os/folders.h names them; the environment is read afresh on each call.)
//
// The rule, which every `Root` applies (files/root.h): a root opened at one
// of these folders or inside it, by its path as the environment names it,
// is the program's own access to that folder. Any other root carries the
// program's folders as a guard, whatever folder it holds (the workspace,
// the home folder, "/", a project, a linked root, the sync folder): a path
// beneath it that names one of them or lies inside one, lexically, and an
// entry it resolves to that is one of them or lies inside one, by device
// and inode (so neither a link nor a bind mount leads there), fail with
// "program_folder_protected"; renaming or removing a folder that holds one
// fails alike. A root whose own folder resolves into one of them while its
// path does not name it (a link or bind mount to it) is refused when it is
// opened.
//
// The lexical half is also the workspace guard's (workspace/guard.h), so
// commands that derive a folder from a page's path never take one of these
// folders for a project or a document's folder.
//
// Plain functions; any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.h"

namespace mvl::files {

inline constexpr const char* kProgramFolderProtected = "program_folder_protected";

struct ProgramFolder {
  std::filesystem::path path;  // as the environment names it
  bool present = false;        // an existing folder (its identity below)
  dev_t device = 0;
  ino_t inode = 0;
};

// The program's folders that can be known (absolute paths only), each
// with its identity when it exists.
std::vector<ProgramFolder> program_folders();

// Their paths alone, without touching the disk.
std::vector<std::filesystem::path> program_folder_paths();

// Whether `path` is one of `folders` or lies inside one, by components.
bool names_program_folder(const std::filesystem::path& path,
                          const std::vector<std::filesystem::path>& folders);

// Whether `path` lies within a program folder (is one, or inside one) that
// `root` does not lie within: what a file command given `root` may never
// reach. Lexical only.
bool reaches_program_folder(const std::filesystem::path& root, const std::filesystem::path& path);

// "program_folder_protected" when `path` is or lies inside a program folder,
// lexically, or when its nearest existing ancestor, links resolved, is one
// or lies inside one (device and inode). For a folder chosen as a root of
// the file commands (a workspace, a linked root) and the paths a page names.
Status check_not_program_folder(const std::filesystem::path& path);

// The identity of a folder where a walk up may stop (a root already
// checked): nothing above it is looked at.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
};

// Whether the folder open at `fd` is one of `folders` (present ones) or lies
// inside one, walking up by ".." to "/" or to `stop`: for roots and entries
// already opened.
bool folder_within(int fd, const std::vector<ProgramFolder>& folders,
                   std::optional<FolderId> stop = std::nullopt);
// As folder_within for any entry opened at `fd`: a folder itself, anything
// else by the folder that holds it where the file system has it now.
bool entry_within(int fd, const std::vector<ProgramFolder>& folders,
                  std::optional<FolderId> stop = std::nullopt);

}  // namespace mvl::files
