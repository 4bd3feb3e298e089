/*
 * Lists the top folders of a workspace with their file counts and project details, orders
 * directory entries, and turns a path into one relative to the workspace. The folder listing reads
 * the disk anew on each call and treats a folder holding `_project.md` as a project, which decides
 * both how its files are counted and whether front matter is read. Counting Markdown reports a
 * folder that can't be opened as zero, while a failed listing of the workspace itself is returned
 * as an error.
 */
#include "workspace/workspace_location.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/guard.h"
#include "workspace/paths.h"
#include "workspace/project_files.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {}  // namespace

// Each name is lower-cased once and sorted with its index rather than with its entry. The
// comparator reads kinds through those indexes, so the entries must stay in place until sorting is
// done.
void sort_dir_entries(std::vector<DirEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(unicode::to_lower(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const std::string& ka = entries[a.second].kind;
    const std::string& kb = entries[b.second].kind;
    // Kinds run in descending byte order, names ascending within one kind.
    if (ka != kb) return ka > kb;
    return a.first < b.first;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
}

std::uint32_t count_markdown_files(const fs::path& folder) {
  std::uint64_t count = 0;
  const Result<files::Root> root = files::Root::open(folder);
  if (!root.ok()) return 0;
  // The callback's result tells the walk whether to enter a folder, so files return false even
  // when counted. With a.md, .b.md and _archive/c.md the count is 1.
  root->walk("", [&count](const std::string&, const files::Entry& entry) {
    const std::string& name = entry.name;
    if (is_hidden_name(name)) return false;
    if (entry.kind == files::Kind::link) {
      // A link is never entered; a link to a file counts like the file.
      if (entry.target != files::Kind::folder && is_md_name(name)) ++count;
      return false;
    }
    if (entry.kind == files::Kind::folder) return name != "_archive" && name != "node_modules";
    if (is_md_name(name)) ++count;
    return false;
  });
  // Counting in 64 bits and clamping here gives the largest 32-bit value instead of wrapping
  // round.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

Result<std::vector<WorkspaceFolder>> list_workspace_folders(const fs::path& root) {
  std::vector<WorkspaceFolder> out;
  // A root that isn't a folder gives an empty list, not an error.
  if (!is_folder_path(root)) return out;
  MVL_ASSIGN_OR_RETURN(const std::vector<files::Entry> listed,
                       files::list_folder(root, root, files::Links::none));
  for (const files::Entry& listed_entry : listed) {
    if (!listed_entry.is_plain_folder()) continue;
    const std::string name = path_text(fs::path(listed_entry.name));
    // `decisions` and `scratchpad` are left out only at this top level; deeper down,
    // `count_markdown_files` enters them.
    if (is_hidden_name(name) || name == "_archive" || name == "decisions" || name == "scratchpad" ||
        name == "node_modules") {
      continue;
    }
    // The listed name is joined, not its text form in `name`, so the disk lookups below use the
    // name as it was listed.
    const fs::path folder = root / listed_entry.name;
    WorkspaceFolder entry;
    entry.name = name;
    entry.path = path_text(folder);
    entry.is_project = path_exists(folder / "_project.md");
    // A project counts the files its page lists, a plain folder its Markdown.
    entry.file_count =
        entry.is_project ? count_project_files(folder) : count_markdown_files(folder);
    if (entry.is_project) {
      const std::optional<FrontMatter> fm = read_project_front_matter(folder);
      entry.status = front_matter_scalar(fm, "status");
      entry.sharing = front_matter_scalar(fm, "sharing");
      entry.title = front_matter_scalar(fm, "title");
      entry.brief = front_matter_scalar(fm, "description");
      if (const std::optional<std::string> id = front_matter_scalar(fm, "cloud_id")) {
        entry.cloud_id = parse_i64(*id);
      }
    }
    out.push_back(std::move(entry));
  }
  // Stable, so names that compare equal keep their listing order.
  std::stable_sort(out.begin(), out.end(), [](const WorkspaceFolder& a, const WorkspaceFolder& b) {
    return name_less_ci(a.name, b.name);
  });
  return out;
}

Result<std::string> workspace_rel_path(const fs::path& root, const fs::path& path) {
  if (!is_within_root(root, path)) return Error{kOutsideWorkspace};
  const std::vector<std::string> root_parts = path_components(root);
  const std::vector<std::string> parts = path_components(path);
  std::string out;
  // The check above ensures that `path` starts with the root's components, so skipping that many
  // leaves the relative part: root /w and path /w/notes/a.md give "notes/a.md", and the root
  // itself gives "".
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += path_text(fs::path(parts[i]));
  }
  return out;
}

}  // namespace mvl
