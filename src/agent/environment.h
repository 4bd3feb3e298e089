#pragma once
// The environments of agent children and the clipper of their error texts.
//
// - `terminal_agent_env`: for an agent terminal: our own environment with
//   the agent's variables set, then every pair of the login shell
//   (os/lookup.h) set on top in its order, PATH amended so that the folder
//   of the running program comes first (our console tools are found there).
// - `oneshot_env`: for a one-shot run: our own environment with every pair
//   of the login shell set on top, unchanged.
// - `truncate_with_ellipsis`: the text trimmed of white space, then clipped
//   to `max` characters (Unicode scalar values) with "…" appended when it
//   was longer.
//
// Pure but for reading the environment (and running the login shell in the
// two environment builders); any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/child.h"

namespace mvl {

// `base` with each of `vars` set (in order), then each pair of `login` set,
// PATH of `login` (or, without one, of `base`) led by `program_dir` and ":".
// Without a program folder the login pairs are set unchanged.
EnvPairs compose_terminal_env(EnvPairs base, const EnvPairs& vars, const EnvPairs& login,
                              const std::optional<std::filesystem::path>& program_dir);

// The above with our environment, the login shell's and our program folder.
EnvPairs terminal_agent_env(const EnvPairs& vars);

// Our environment with each login-shell pair set on top.
EnvPairs oneshot_env();

std::string truncate_with_ellipsis(std::string_view text, std::size_t max);

}  // namespace mvl
