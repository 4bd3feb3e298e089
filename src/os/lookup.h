#pragma once
// Finding programs and the login shell's environment.
//
// Programs are found by the POSIX rules: each folder of PATH in order (an
// empty entry is the current folder), the bare name joined to it, and the
// first candidate that is a regular file (links followed) with execute
// permission for us wins. Nothing is cached: every call sees the PATH and
// the file system of that moment. None of these functions fails; they
// answer with nothing or an empty list instead.
//
// Used by everything that starts an external program by name (the agents,
// pandoc, pdftoppm, tesseract, node), which then starts the returned path
// through `run_child` (os/child.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/child.h"

namespace mvl {

// The absolute path of the first match of `name` in the folders of the PATH
// variable; nothing when PATH is not set, when nothing matches, or when the
// name is empty or contains "/".
std::optional<std::string> find_in_path(std::string_view name);
// The same search over an explicit PATH value (folders separated by ":").
std::optional<std::string> find_in_path(std::string_view name, std::string_view search_path);

// `find_in_path` of `tool` when it is exactly "claude" or "codex"; nothing
// for any other name.
std::optional<std::string> find_agent_binary(std::string_view tool);

// The agent command lines installed with the program: the pinned npm
// packages of tools/npm (Claude Code, Codex) that scripts/install-deps
// installs, linked by the build into `agents/bin` of the resources folder
// (an installed program carries the same folder). The folder when it
// exists. The desktop program adds it as the last entry of its PATH at
// start, so the user's own agents still come first.
std::optional<std::filesystem::path> bundled_agents_dir();

// A PATH value (none: PATH unset) with `folder` as its last entry, unless
// it is one of its entries already.
std::string path_with_folder(std::optional<std::string_view> path,
                             const std::filesystem::path& folder);

// Puts `bundled_agents_dir` last on this process's PATH (when it exists and
// is not there yet). Called by the desktop program and mvl-invoke at start,
// before any thread exists: both find the agents the same way.
void add_bundled_agents_to_path();

// The environment of the user's login shell: the pairs printed by
// `$SHELL -lc env` (else `/bin/bash -lc env`), in the printed order with
// duplicates kept. Empty when the shell cannot be started, exits with an
// error or takes longer than 10 s.
EnvPairs login_shell_env();

// The pairs of an `env` listing: the text (decoded as UTF-8, ill-formed
// parts replaced) is trimmed and split into lines (a carriage return ending
// a line is dropped); a line with "=" gives the text before its first "="
// and the text after it; a line without "=" is skipped.
EnvPairs parse_env_listing(std::string_view text);

}  // namespace mvl
