/*
 * Builds the environments for child processes by layering name and value pairs, where a later
 * layer overrides an earlier one, and shortens text for display.
 */
#include "agent/environment.h"

#include "core/text.h"
#include "os/folders.h"
#include "os/lookup.h"

namespace mvl {

EnvPairs compose_terminal_env(EnvPairs base, const EnvPairs& vars, const EnvPairs& login,
                              const std::optional<std::filesystem::path>& program_dir) {
  // Taken before vars are applied, so a PATH in vars does not reach the fallback below.
  const std::optional<std::string> own_path = env_get(base, "PATH");
  for (const auto& [name, value] : vars) env_set(base, name, value);
  if (!program_dir) {
    for (const auto& [name, value] : login) env_set(base, name, value);
    return base;
  }
  const std::string lead = program_dir->string();
  bool login_has_path = false;
  for (const auto& [name, value] : login) {
    if (name == "PATH") {
      login_has_path = true;
      env_set(base, name, lead + ":" + value);
    } else {
      env_set(base, name, value);
    }
  }
  // Without a login PATH the base one follows the program folder: "/opt/app" and "/usr/bin" give
  // "/opt/app:/usr/bin".
  if (!login_has_path) env_set(base, "PATH", own_path ? lead + ":" + *own_path : lead);
  return base;
}

EnvPairs terminal_agent_env(const EnvPairs& vars) {
  return compose_terminal_env(current_environment(), vars, login_shell_env(), executable_dir());
}

EnvPairs oneshot_env() {
  EnvPairs env = current_environment();
  for (const auto& [name, value] : login_shell_env()) env_set(env, name, value);
  return env;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
  const std::string_view trimmed = trim_whitespace(text);
  const std::string head = take_chars(trimmed, max);
  // Equal sizes mean nothing was cut. Otherwise the ellipsis comes on top of max characters.
  if (head.size() == trimmed.size()) return std::string(trimmed);
  return head + "\u2026";
}

}  // namespace mvl
