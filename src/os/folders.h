#pragma once
// The program's folders on Linux. One routine for all four programs.
//
//   configuration folder  $XDG_CONFIG_HOME/io.mervoline.desktop
//                         (default ~/.config/io.mervoline.desktop): config.json,
//                         token, identity.json, kwel-install.json, kwel-budget.json
//   data folder           $XDG_DATA_HOME/io.mervoline.desktop
//                         (default ~/.local/share/io.mervoline.desktop): db/, mcp/,
//                         claude-runtime/ and the work folders of background jobs
//   index root            MVL_DB_ROOT, else <data folder>/db, else .mervoline-db
//   documents             XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs
//                         ($HOME expanded), else $HOME/Documents, else "."
//   profile               $HOME, else the password database entry
//   resources             resources/ beside the executable (build tree), or
//                         ../share/mervoline/ relative to it (installed)
//
// Every function reads the environment afresh on each call (nothing is
// cached), so tests can point HOME and the XDG variables elsewhere. None of
// them creates a folder. An empty optional means the folder cannot be known.

#include <filesystem>
#include <optional>

namespace mvl {

inline constexpr const char* kAppIdentifier = "io.mervoline.desktop";

// $HOME, else the home folder of the password database entry of the user.
std::optional<std::filesystem::path> profile_dir();

// $XDG_CONFIG_HOME (when absolute), else <profile>/.config.
std::optional<std::filesystem::path> xdg_config_home();
// $XDG_DATA_HOME (when absolute), else <profile>/.local/share.
std::optional<std::filesystem::path> xdg_data_home();

// The application configuration folder and data folder (see above).
std::optional<std::filesystem::path> app_config_dir();
std::optional<std::filesystem::path> app_data_dir();

// The folder that holds the per-project index folders.
std::filesystem::path index_root_dir();

// The user's documents folder (see above); "." when no home is known.
std::filesystem::path documents_dir();

// The folder of the running executable (from /proc/self/exe).
std::optional<std::filesystem::path> executable_dir();
// The resources folder (see above); the first candidate that exists, else
// the build-tree candidate.
std::optional<std::filesystem::path> resources_dir();

}  // namespace mvl
