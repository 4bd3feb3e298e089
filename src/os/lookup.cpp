/*
 * Finds programs on PATH, extends PATH with the bundled agents folder, and reads the environment a
 * login shell would give. The search joins the name to one folder after another and tests the
 * file; the shell lookup uses the same search for a bare $SHELL, runs `env` through `run_child`
 * and parses what it prints. The process's own PATH is the shared state: once the agents folder is
 * added, later searches see it.
 */
#include "os/lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/text.h"
#include "core/unicode.h"
#include "os/folders.h"

namespace mvl {

namespace {

constexpr auto kLoginShellLimit = std::chrono::seconds(10);

// The regular file test keeps folders out, since their execute bit only means they may be
// searched. AT_EACCESS checks with the effective user and group, as exec does.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// A match from a relative PATH entry is tied to the current folder: "./tool" found in /work
// becomes /work/tool.
std::string absolute_text(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Nothing means the shell could not be started, and the caller may try another. A shell that
// started but failed or ran out of time gives an empty list, which ends the search.
std::optional<EnvPairs> run_env_in(const std::string& shell) {
  ChildCommand cmd;
  cmd.program = shell;
  cmd.args = {"-lc", "env"};
  cmd.env = current_environment();
  cmd.input = ChildInput::Null;
  cmd.time_limit = kLoginShellLimit;
  auto run = run_child(cmd);
  if (!run) return std::nullopt;
  if (!run->succeeded()) return EnvPairs{};
  return parse_env_listing(run->out);
}

}  // namespace

std::optional<std::string> find_in_path(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  for (;;) {
    size_t colon = search_path.find(':', start);
    std::string_view folder = search_path.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // For "/a::/b/" and the name x the candidates are /a/x, ./x and /b/x. An empty search path
    // counts as one empty entry.
    std::string candidate = folder.empty() ? std::string(".") : std::string(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return absolute_text(candidate);
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_in_path(name, path);
}

std::optional<std::string> find_agent_binary(std::string_view tool) {
  if (tool != "claude" && tool != "codex") return std::nullopt;
  return find_in_path(tool);
}

std::optional<std::filesystem::path> bundled_agents_dir() {
  std::optional<std::filesystem::path> resources = resources_dir();
  if (!resources) return std::nullopt;
  std::filesystem::path dir = *resources / "agents" / "bin";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// Entries are compared whole and as text: "/opt/a" is not found in "/opt/ab", and "/opt/a/" counts
// as a different entry.
std::string path_with_folder(std::optional<std::string_view> path,
                             const std::filesystem::path& folder) {
  const std::string entry = folder.string();
  if (!path) return entry;
  for (std::size_t start = 0;;) {
    const std::size_t colon = path->find(':', start);
    if (path->substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                            : colon - start) == entry)
      return std::string(*path);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::string(*path) + ":" + entry;
}

void add_bundled_agents_to_path() {
  const std::optional<std::filesystem::path> agents = bundled_agents_dir();
  if (!agents) return;
  // This pointer may go stale once setenv replaces the value; the new text is built completely
  // before that call.
  const char* path = std::getenv("PATH");
  ::setenv("PATH",
           path_with_folder(path ? std::optional<std::string_view>(path) : std::nullopt, *agents)
               .c_str(),
           1);
}

EnvPairs login_shell_env() {
  // $SHELL when it names a program we can start, else bash.
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell != '\0') {
    std::string_view given = shell;
    std::optional<std::string> program;
    // `run_child` does not search PATH, so a bare name such as "zsh" is resolved first.
    if (given.find('/') != std::string_view::npos) program = std::string(given);
    else program = find_in_path(given);
    if (program) {
      if (auto pairs = run_env_in(*program)) return std::move(*pairs);
    }
  }
  return run_env_in("/bin/bash").value_or(EnvPairs{});
}

EnvPairs parse_env_listing(std::string_view text) {
  // `rest` and `line` are views into this string, so it must outlive the loop; the pairs hold
  // copies.
  std::string decoded = unicode::lossy_utf8(text);
  std::string_view rest = trim_whitespace(decoded);
  EnvPairs pairs;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first "=" splits: "A=b=c" gives A and "b=c". A value with line breaks is cut at its
    // first one.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    pairs.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace mvl
