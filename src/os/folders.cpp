/*
 * Derives the program's folders from environment variables, the password database, the
 * user-dirs.dirs file and /proc/self/exe. The lookups are layered: the profile folder backs the
 * configuration and data bases, and those feed the application folders, the index root and the
 * search for the documents folder. A layer without an answer passes an empty optional up, while
 * the index root and documents lookups end in a relative path instead. No state is shared, so the
 * calls need no order.
 */
#include "os/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/file_read.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// A non-empty environment variable.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An environment variable that holds an absolute path.
std::optional<fs::path> env_absolute_dir(const char* name) {
  auto value = env_value(name);
  if (!value || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

// The strings of the entry live in `buffer`, so the result is built as an owning path before the
// buffer goes.
std::optional<fs::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit, and 16384 bytes are used then. An entry that
  // does not fit makes getpwuid_r fail, which gives an empty result.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// The value of `key` in a user-dirs.dirs text, as the XDG user folders tools
// read it: lines KEY="$HOME/Path" or KEY="/Path"; other values (relative
// ones among them) are ignored; the last valid line wins. Backslash escapes
// the next character, as the writer of the file quotes it for the shell.
std::optional<fs::path> user_dir_entry(std::string_view text, std::string_view key,
                                       const std::optional<fs::path>& home) {
  std::optional<fs::path> result;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    // Advanced before the checks, so that each `continue` below moves on to the next line.
    line_start = line_end + 1;

    auto skip_blanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    skip_blanks();
    // This also turns away longer names that start with `key`: after XDG_DOCUMENTS_DIR, the name
    // XDG_DOCUMENTS_DIR2 leaves "2" here.
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skip_blanks();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    bool from_home = false;
    // The slash after $HOME is dropped because joining an absolute right side would replace the
    // home folder. For "$HOME" alone the closing quote stays in `line`, so the loop below ends at
    // once with an empty value.
    if (line.substr(0, 5) == "$HOME") {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == '/') line.remove_prefix(1);
      else if (line.empty() || line.front() != '"')
        continue;  // "$HOMEX/..." is no home-relative value
      from_home = true;
    } else if (line.empty() || line.front() != '/') {
      continue;  // relative values are ignored
    }

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char ch = line[i];
      if (ch == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (ch == '"') {
        closed = true;
        break;
      } else {
        value.push_back(ch);
      }
    }
    // An unterminated value leaves the result of an earlier line in place.
    if (!closed) continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();

    // With home /home/u, "$HOME/Docs/" leaves the value Docs and gives /home/u/Docs, and "$HOME/"
    // leaves an empty value and gives /home/u itself.
    if (from_home) {
      if (!home) continue;
      result = value.empty() ? *home : *home / value;
    } else {
      result = fs::path(value);
    }
  }
  return result;
}

}  // namespace

std::optional<fs::path> profile_dir() {
  if (auto home = env_value("HOME")) return fs::path(*home);
  return password_home();
}

std::optional<fs::path> xdg_config_home() {
  if (auto dir = env_absolute_dir("XDG_CONFIG_HOME")) return dir;
  if (auto home = profile_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> xdg_data_home() {
  if (auto dir = env_absolute_dir("XDG_DATA_HOME")) return dir;
  if (auto home = profile_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> app_config_dir() {
  if (auto base = xdg_config_home()) return *base / kAppIdentifier;
  return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
  if (auto base = xdg_data_home()) return *base / kAppIdentifier;
  return std::nullopt;
}

// MVL_DB_ROOT is taken as given, so a relative value stays relative to the working folder, unlike
// the XDG variables.
fs::path index_root_dir() {
  if (auto root = env_value("MVL_DB_ROOT")) return fs::path(*root);
  if (auto data = app_data_dir()) return *data / "db";
  return fs::path(".mervoline-db");
}

fs::path documents_dir() {
  const auto home = profile_dir();
  if (auto config = xdg_config_home()) {
    const auto text = read_file_bytes(*config / "user-dirs.dirs");
    if (text.ok()) {
      if (auto dir = user_dir_entry(*text, "XDG_DOCUMENTS_DIR", home)) return *dir;
    }
  }
  if (home) return *home / "Documents";
  return fs::path(".");
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> resources_dir() {
  const auto exe_dir = executable_dir();
  if (!exe_dir) return std::nullopt;
  const fs::path build_tree = *exe_dir / "resources";
  // An executable in /opt/app/bin gives /opt/app/share/mervoline; the ".." is resolved in the text
  // alone.
  const fs::path installed = (*exe_dir / ".." / "share" / "mervoline").lexically_normal();
  for (const fs::path& candidate : {build_tree, installed}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  // Neither folder exists here, so a caller must check the answer before relying on it.
  return build_tree;
}

}  // namespace mvl
