#include "documents/file_access.h"

#include <sys/stat.h>

#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The roots that accept `path` lexically, in guard order.
std::vector<fs::path> accepting_roots(const AppConfig& config, const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path* root : {&config.workspace_root, &config.sync_dir}) {
    if (is_within_root(*root, path)) out.push_back(*root);
  }
  return out;
}

// The guard of a command that writes or deletes: lexically inside a root and,
// on disk, inside that same root once links are resolved.
Status check_file_write(const AppConfig& config, const fs::path& path) {
  const std::vector<fs::path> roots = accepting_roots(config, path);
  if (roots.empty()) return Error{kOutsideWorkspace};
  for (const fs::path& root : roots) {
    if (resolves_within_root(root, path)) return {};
  }
  return Error{kOutsideWorkspace};
}

// Refuses what is there but is neither a regular file nor a folder (a FIFO,
// a device, a socket), so that reading never blocks on it.
Status check_readable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // the read reports the error
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return Error{"not a regular file: " + path_text(path)};
}

// The entry's name when it is valid UTF-8 (other names are passed over).
std::optional<std::string> entry_name(const fs::directory_entry& entry) {
  const std::string raw = entry.path().filename().native();
  if (raw.empty() || !unicode::is_valid_utf8(raw)) return std::nullopt;
  return raw;
}

bool entry_is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

bool entry_is_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec);
}

std::string read_callback_id(const fs::path& collection) {
  const fs::path config = collection / ".config";
  if (!is_file_path(config)) return "";
  Result<std::string> text = read_file_text(config);
  if (!text.ok()) return "";
  Result<json::Value> value = json::parse(text.value());
  if (!value.ok() || !value.value().is_object()) return "";
  const auto it = value.value().find("callbackId");
  if (it == value.value().end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::vector<LocalFile> collection_files(const fs::path& collection) {
  std::vector<LocalFile> files;
  Result<std::vector<fs::directory_entry>> entries = list_folder_entries(collection);
  if (!entries.ok()) return files;
  for (const fs::directory_entry& entry : entries.value()) {
    const std::optional<std::string> name = entry_name(entry);
    if (!name || is_hidden_name(*name) || !name->ends_with(".md") || *name == "_index.md") continue;
    if (!entry_is_file(entry)) continue;
    Result<std::string> text = read_file_text(entry.path());
    files.push_back({card_title(text.ok() ? text.value() : std::string_view{}, *name),
                     path_text(entry.path()), "card"});
  }
  const fs::path sources = collection / "sources";
  if (!is_folder_path(sources)) return files;
  Result<std::vector<fs::directory_entry>> source_entries = list_folder_entries(sources);
  if (!source_entries.ok()) return files;
  for (const fs::directory_entry& entry : source_entries.value()) {
    const std::optional<std::string> name = entry_name(entry);
    if (!name || is_hidden_name(*name) || !name->ends_with(".md")) continue;
    if (!entry_is_file(entry)) continue;
    files.push_back({*name, path_text(entry.path()), "source"});
  }
  return files;
}

}  // namespace

bool within_file_roots(const AppConfig& config, const fs::path& path) {
  return !accepting_roots(config, path).empty();
}

Result<std::string> read_local_file(const AppConfig& config, const std::string& path) {
  const fs::path p{path};
  if (!within_file_roots(config, p)) return Error{kOutsideWorkspace};
  MVL_TRY(check_readable(p));
  return read_file_text(p);
}

Status write_local_file(const AppConfig& config, const std::string& path, std::string_view content) {
  const fs::path p{path};
  MVL_TRY(check_file_write(config, p));
  const std::optional<std::string> name = final_name(p);
  if (!name || name->empty() || !unicode::is_valid_utf8(p.filename().native())) {
    return Error{kBadFilePath};
  }
  if (std::optional<fs::path> parent = parent_of(p); parent && !parent->empty()) {
    std::error_code ec;
    fs::create_directories(*parent, ec);
    if (ec) return Error{io_error_to_string(ec)};
    // The folders just made lie below an ancestor that was inside the root;
    // ask again so that a link swapped in meanwhile cannot lead out.
    MVL_TRY(check_file_write(config, p));
  }
  return write_string_atomic(p, content);
}

Status delete_local_file(const AppConfig& config, const std::string& path) {
  const fs::path p{path};
  MVL_TRY(check_file_write(config, p));
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return {};
  if (fs::is_directory(st)) return Error{os_error_text(EISDIR)};
  if (!fs::remove(p, ec) && ec) return Error{io_error_to_string(ec)};
  return {};
}

Result<std::string> read_html_file(const AppConfig& config, const std::string& path) {
  const std::string lower = ascii_lower(path);
  if (!lower.ends_with(".html") && !lower.ends_with(".htm")) return Error{kOnlyHtmlFiles};
  const fs::path p{path};
  if (!within_file_roots(config, p)) return Error{kOutsideWorkspace};
  MVL_TRY(check_readable(p));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (!ec && size > kMaxHtmlBytes) return Error{kHtmlTooBig};
  return read_file_text(p);
}

Result<fs::path> external_open_target(const AppConfig& config, const std::string& path) {
  const fs::path p{path};
  if (!is_within_root(config.workspace_root, p)) return Error{kOutsideWorkspace};
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return p;
  const bool executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  const bool desktop_entry = ascii_lower(path_text(p.filename())).ends_with(".desktop");
  if (!executable && !desktop_entry) return p;
  std::optional<fs::path> folder = parent_of(p);
  if (!folder) return Error{kOutsideWorkspace};
  return *folder;
}

Status check_open_url(std::string_view url) {
  const std::string lower = ascii_lower(url);
  for (std::string_view scheme : {"https://", "http://", "mailto:"}) {
    if (lower.starts_with(scheme)) return {};
  }
  return Error{
      "open_url: scheme not allowed — only http, https, mailto are permitted (got: " +
      std::string(url) + ")"};
}

std::string card_title(std::string_view text, std::string_view file_name) {
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ")) return std::string(trim_whitespace(line.substr(2)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view stem = file_name;
  while (stem.ends_with(".md")) stem.remove_suffix(3);
  return std::string(stem);
}

Result<std::vector<LocalTeam>> list_local_files(const fs::path& sync_dir) {
  std::vector<LocalTeam> teams;
  if (sync_dir.empty() || !path_exists(sync_dir)) return teams;
  MVL_ASSIGN_OR_RETURN(const std::vector<fs::directory_entry> team_entries, list_folder_entries(sync_dir));
  for (const fs::directory_entry& team_entry : team_entries) {
    const std::optional<std::string> team_name = entry_name(team_entry);
    if (!team_name || is_hidden_name(*team_name) || !entry_is_folder(team_entry)) continue;
    Result<std::vector<fs::directory_entry>> collections = list_folder_entries(team_entry.path());
    if (!collections.ok()) continue;  // an unreadable team hides no other
    LocalTeam team{*team_name, {}};
    for (const fs::directory_entry& entry : collections.value()) {
      const std::optional<std::string> name = entry_name(entry);
      if (!name || is_hidden_name(*name) || !entry_is_folder(entry)) continue;
      LocalCollection collection{*name, path_text(entry.path()), read_callback_id(entry.path()),
                                 collection_files(entry.path())};
      if (!collection.files.empty()) team.collections.push_back(std::move(collection));
    }
    if (!team.collections.empty()) teams.push_back(std::move(team));
  }
  return teams;
}

}  // namespace mvl
