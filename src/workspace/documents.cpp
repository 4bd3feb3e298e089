/*
 * Lists the active projects of a workspace and describes single files for a folder view. A project
 * is a subfolder whose _project.md opens with front matter: list_projects reads only the head of
 * that file, drops archived projects and sorts the rest by name. For a single file, both
 * folder_file_entry overloads share entry_reading and differ only in how the text is read. A file
 * that cannot be read still gets an entry, with its front matter fields left empty.
 */
#include "workspace/documents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/file_read.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/conflict_copies.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

bool is_standard_root_file(std::string_view name) {
  return std::find(kStandardRootFiles.begin(), kStandardRootFiles.end(), name) !=
         kStandardRootFiles.end();
}

bool is_loose_md_name(std::string_view name) {
  return is_md_name(name) && !is_standard_root_file(name);
}

// ---------------------------------------------------------------------------
// Projects of the workspace

namespace {

// The closing line of the front matter must lie within this limit; otherwise the parser finds no
// block and list_projects leaves the project out.
constexpr std::size_t kProjectHeadBytes = 16384;

// The first bytes of a file, cut back to their longest valid UTF-8 prefix
// (a character cut at the limit, or any ill-formed byte, ends the text).
// Only a regular file is read (a pipe would block the listing), and a link
// only when its target lies in the project folder.
std::optional<std::string> read_head(const fs::path& project, const fs::path& path) {
  // lstat looks at the link itself, so only links need the check of their target. When lstat
  // fails, the open below decides.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !resolves_inside(project, path)) {
    return std::nullopt;
  }
  // This is a plain descriptor, so a return added below must close it first.
  auto fd = open_regular_file(path);
  if (!fd.ok()) return std::nullopt;
  std::string bytes(kProjectHeadBytes, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(*fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(*fd);
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(*fd);
  // Drops the unfilled zero bytes before the UTF-8 check. They are valid characters and would
  // otherwise stay in the text.
  bytes.resize(filled);

  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    // U+FFFD stands for a decoding failure unless the file really holds its three bytes. On a
    // failure the text is cut at `start`, since `pos` has already moved on.
    if (unicode::decode_next(bytes, pos) == unicode::kReplacementChar &&
        std::string_view(bytes).substr(start, 3) != kReplacement) {
      bytes.resize(start);
      break;
    }
  }
  return bytes;
}

bool skipped_project_folder(std::string_view name) {
  return is_hidden_name(name) || name == "_archive" || name == "decisions" ||
         name == "scratchpad" || name == "node_modules";
}

}  // namespace

std::vector<ProjectEntry> list_projects(const fs::path& workspace_root) {
  std::vector<ProjectEntry> projects;
  FolderListing listing(workspace_root);
  while (auto entry = listing.next()) {
    const std::string name = entry->path().filename().native();
    // The name goes into the entry as text and is lower-cased for sorting, so a folder whose name
    // is not valid UTF-8 is left out.
    if (!unicode::is_valid_utf8(name)) continue;
    const fs::path path = workspace_root / name;
    if (!is_unlinked_folder_path(path) || skipped_project_folder(name)) continue;

    const auto head = read_head(path, path / "_project.md");
    if (!head) continue;
    auto front_matter = parse_front_matter(*head);
    if (!front_matter) continue;
    const auto status = front_matter->scalars.find("status");
    // The comparison is case-sensitive, as in folder_is_archived_project: a project with the
    // status "Archived" stays in the list. So does one without a status.
    if (status != front_matter->scalars.end() && status->second == "archived") continue;
    projects.push_back(ProjectEntry{name, path, std::move(*front_matter)});
  }

  // Each name is lower-cased once here and not again at every comparison. The index points into
  // `projects`, which must keep its order until the entries are moved out.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) {
    keys.emplace_back(unicode::to_lower(projects[i].name), i);
  }
  // Names that differ only in case, such as "Alpha" and "alpha", have equal keys; the stable sort
  // keeps them in listing order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProjectEntry> sorted;
  sorted.reserve(projects.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(projects[index]));
  return sorted;
}

// ---------------------------------------------------------------------------
// Documents

bool is_document_file(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Lower-cased, so "Photo.JPG" counts. A name ending in a dot has an empty extension, which is
  // not in the table.
  const std::string extension = unicode::to_lower(name.substr(dot + 1));
  static constexpr std::string_view kExtensions[] = {
      "md", "txt", "csv", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "png", "jpg", "jpeg",
      // HTML deliverables open in the file view's preview.
      "htm", "html"};
  return std::find(std::begin(kExtensions), std::end(kExtensions), extension) !=
         std::end(kExtensions);
}

namespace {

// Whole seconds since 1970, rounded down; 0 when the time cannot be read.
std::uint64_t mtime_seconds(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto since_epoch =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written))
          .time_since_epoch()
          .count();
  // A time before 1970 becomes 0, because a negative count would wrap to a huge unsigned number.
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

}  // namespace

namespace {

// The entry, the Markdown file's text taken from `read` (its name beneath
// the file's own folder).
template <typename Read>
FolderFile entry_reading(const fs::path& path, std::string_view group, Read&& read) {
  // The fields that need no file content are filled first, so the early returns below still give a
  // usable entry.
  FolderFile file;
  const auto name = final_name(path);
  if (name) file.name = unicode::lossy_utf8(*name);
  file.path = path_text(path);
  file.group = std::string(group);
  file.mtime = mtime_seconds(path);
  if (name) {
    // Tested before any reading, so a status in the copy's own front matter cannot replace
    // "conflict". The raw name is used, not the lossy one, so the path built from it keeps its
    // bytes. "plan.conflict-0123abcd.md" points to "plan.md" in the same folder, whether or not
    // that file exists.
    if (std::optional<std::string> original = conflict_copy_original_name(*name)) {
      file.status = "conflict";
      file.conflict_of = path_text(path.parent_path() / *original);
      return file;
    }
  }
  if (!name || !is_md_name(*name) || !is_file_path(path)) return file;

  const Result<std::string> text = read(*name);
  if (!text) return file;
  const auto front_matter = parse_front_matter(*text);
  if (!front_matter) return file;
  if (const auto it = front_matter->scalars.find("status"); it != front_matter->scalars.end())
    file.status = it->second;
  if (const auto it = front_matter->scalars.find("author"); it != front_matter->scalars.end())
    file.author = it->second;
  // Tags come from the list forms only; "tags: a" is a scalar and leaves them empty.
  if (const auto it = front_matter->lists.find("tags"); it != front_matter->lists.end())
    file.tags = it->second;
  return file;
}

}  // namespace

FolderFile folder_file_entry(const fs::path& path, std::string_view group) {
  // Beneath the file's own folder: a link that leads out of it is not read.
  return entry_reading(path, group, [&path](const std::string&) {
    return files::read_text(path.parent_path(), path);
  });
}

// `path` must name a file directly in `folder`: the text is read by its final name beneath the
// open root, while the time and the file test use `path`.
FolderFile folder_file_entry(const files::Root& folder, const fs::path& path,
                             std::string_view group) {
  return entry_reading(path, group,
                       [&folder](const std::string& name) { return folder.read_text(name); });
}

}  // namespace mvl
