/*
 * Gathers the entries that curation returned to the user, records which of them were dismissed,
 * and moves a shared fact file back among the private ones. Each project's returned list is
 * filtered against the files on disk, the dismissed keys and the user's own shares or authorship;
 * the workspace view joins these results and sorts them. Dismissing appends to the list that the
 * filter reads, so both sides must build the same key. Taking a file back writes the private copy
 * before it removes the shared one.
 */
#include "curation/returned.h"

#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "core/exclusive_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "curation/state_files.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/document_head.h"
#include "workspace/documents.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTaskReasonChars = 140;
constexpr std::uint64_t kMaxFactFileBytes = std::uint64_t{1} << 20;

fs::path dismissed_path(const fs::path& project_dir) {
  return project_dir / ".mervoline" / "curation-returned-dismissed.json";
}

// A missing, unreadable or malformed list reads as empty, so callers need no error path.
std::vector<std::string> read_text_list(const fs::path& path) {
  Result<std::string> text = files::read_text(path.parent_path(), path);
  if (!text.ok()) return {};
  Result<std::vector<std::string>> list = json::read_text<std::vector<std::string>>(text.value());
  return list.ok() ? std::move(list).value() : std::vector<std::string>{};
}

// Gives for example "fact|knowledge/a.md|5". As the time is part of the key, the same file
// returned again at another time is shown again despite the earlier dismissal.
std::string dismissal_key(std::string_view kind, std::string_view rel_path, std::string_view at) {
  return std::string(kind) + "|" + std::string(rel_path) + "|" + std::string(at);
}

// Entries other than facts belong to everyone. A fact is the user's when its path is in the shared
// list, which is checked first as it needs no file access, or else when the author in its front
// matter is one of the aliases. A file that cannot be read or has no front matter does not count
// as the user's.
bool is_my_returned_entry(const ReturnedEntry& entry, const fs::path& file,
                          const std::vector<std::string>& shared,
                          const std::vector<std::string>& aliases) {
  if (entry.kind != "fact") return true;
  if (std::find(shared.begin(), shared.end(), entry.rel_path) != shared.end()) return true;
  Result<std::string> text = files::read_text(file.parent_path(), file, kMaxFactFileBytes);
  if (!text.ok()) return false;
  const std::optional<FrontMatter> front = parse_front_matter(text.value());
  if (!front) return false;
  const auto author = front->scalars.find("author");
  return author != front->scalars.end() && is_me(author->second, aliases);
}

// Copies the stretches between matches into a new string, so inserted text is not searched again.
// `what` must not be empty: an empty match would never move `start` forward.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(what, start)) != std::string::npos;
       start = at + what.size()) {
    out.append(text, start, at - start);
    out += with;
  }
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

bool is_safe_rel_path(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.starts_with('/') ||
      rel_path.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel_path.find('/', start);
    const std::string_view segment = rel_path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty segment also covers "a//b" and a trailing slash as in "a/", while ".." is refused
    // only as a whole segment, so "a..b" passes.
    if (segment.empty() || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<ReturnedEntry> visible_returned_entries(const std::vector<ReturnedEntry>& entries,
                                                    const fs::path& project_dir,
                                                    const std::vector<std::string>& dismissed,
                                                    const std::vector<std::string>& shared,
                                                    const std::vector<std::string>& aliases) {
  std::vector<ReturnedEntry> out;
  for (const ReturnedEntry& entry : entries) {
    if (!is_safe_rel_path(entry.rel_path)) continue;
    const fs::path file = project_dir / entry.rel_path;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    // The cheap key comparison comes before the ownership check, which may have to open the file.
    const std::string key = dismissal_key(entry.kind, entry.rel_path, entry.at);
    if (std::find(dismissed.begin(), dismissed.end(), key) != dismissed.end()) continue;
    if (!is_my_returned_entry(entry, file, shared, aliases)) continue;
    out.push_back(entry);
  }
  return out;
}

std::vector<ReturnedItem> project_returned_items(std::string_view project,
                                                 const fs::path& project_dir,
                                                 const std::vector<std::string>& aliases) {
  std::vector<ReturnedEntry> entries;
  if (Result<std::string> text = files::read_text(project_dir, curation_returned_path(project_dir));
      text.ok()) {
    Result<std::vector<ReturnedEntry>> read =
        json::read_text<std::vector<ReturnedEntry>>(text.value());
    if (read.ok()) entries = std::move(read).value();
  }
  if (entries.empty()) return {};
  std::vector<ReturnedItem> out;
  for (ReturnedEntry& entry :
       visible_returned_entries(entries, project_dir, read_dismissed_returned(project_dir),
                                read_shared_by_me(project_dir), aliases)) {
    // Built before the entry is moved into the item; afterwards `entry.rel_path` could be empty.
    std::string path = path_text(project_dir / entry.rel_path);
    out.push_back(ReturnedItem{std::move(entry), std::string(project), path_text(project_dir),
                               std::move(path)});
  }
  return out;
}

std::vector<ReturnedItem> collect_returned_items(const fs::path& workspace,
                                                 const std::vector<std::string>& aliases) {
  std::vector<ReturnedItem> out;
  for (const ProjectEntry& project : list_projects(workspace)) {
    std::vector<ReturnedItem> items = project_returned_items(project.name, project.path, aliases);
    std::move(items.begin(), items.end(), std::back_inserter(out));
  }
  // Greatest `at` first; the stable sort keeps entries of equal time in project order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ReturnedItem& a, const ReturnedItem& b) { return a.at > b.at; });
  return out;
}

std::vector<std::string> read_dismissed_returned(const fs::path& project_dir) {
  return read_text_list(dismissed_path(project_dir));
}

Status dismiss_returned_entry(KnowledgeListsLock& lists, const fs::path& project_dir,
                              std::string_view kind, std::string_view rel_path,
                              std::string_view at) {
  // Held across reading and writing, so that of two dismissals at once neither overwrites the
  // other's key.
  std::lock_guard guard(lists.mutex);
  std::vector<std::string> keys = read_dismissed_returned(project_dir);
  const std::string key = dismissal_key(kind, rel_path, at);
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return write_tmp_rename(dismissed_path(project_dir), json::dump_compact(json::Value(keys)));
}

// Cleans the reason to fit one line of task text: "see [[a]]\nnow" becomes "see a now". Backticks
// go before the brackets, so that a pair split by one, "[`[", is caught too. The cut to 140 comes
// last and therefore counts only characters that are kept.
std::string returned_task_text(const ReturnedEntry& entry) {
  std::string reason(trim_whitespace(entry.reason));
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  reason.erase(std::remove(reason.begin(), reason.end(), '`'), reason.end());
  replace_all(reason, "[[", "");
  replace_all(reason, "]]", "");
  return "Popraw " + entry.rel_path + " \u2014 kurator: " + take_chars(reason, kTaskReasonChars);
}

Result<fs::path> unshare_knowledge_file(const fs::path& project_dir, std::string_view rel_path) {
  if (!is_safe_rel_path(rel_path) || !rel_path.starts_with("knowledge/") ||
      !rel_path.ends_with(".md")) {
    return Error{"not_fact_file"};
  }
  const fs::path source = project_dir / std::string(rel_path);
  const std::string name = source.filename().string();
  if (name.empty()) return Error{"bad_file_path"};
  // Beneath the workspace that holds the project: never through a link out.
  const fs::path workspace = project_dir.parent_path();
  MVL_ASSIGN_OR_RETURN(std::string text, files::read_text(workspace, source));
  if (const std::size_t at = text.find("visibility: team"); at != std::string::npos) {
    text.replace(at, std::string_view("visibility: team").size(), "visibility: private");
  }
  // Rebuilds the text without its "shared_at:" lines, with plain "\n" endings and one final
  // newline: "a\r\nshared_at: x\nb" becomes "a\nb\n". The `first` flag is needed because `kept` is
  // still empty after a leading blank line, whose newline would otherwise be lost.
  std::string kept;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("shared_at:")) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    start = end + 1;
  }
  kept += '\n';
  const fs::path dir = private_fact_dir(project_dir);
  std::error_code ec;
  MVL_TRY(files::make_folders(workspace, dir));
  // Each ".md" ending is stripped, so a taken "a.md" continues as "a-1.md", then "a-2.md".
  std::string stem = name;
  while (stem.ends_with(".md")) stem.resize(stem.size() - 3);
  fs::path target = dir / name;
  for (unsigned counter = 1;; ++counter) {
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(target, ec))) {
      Status created = files::create_new_file(workspace, target, kept);
      if (created.ok()) break;
      // If the name is still free, the creation failed for another reason and the error is
      // returned. If it now exists, someone else took it after the check, and the next number is
      // tried.
      if (!fs::exists(fs::symlink_status(target, ec))) return std::move(created).take_error();
    }
    target = dir / (stem + "-" + std::to_string(counter) + ".md");
  }
  // Last on purpose: a failure anywhere before this leaves the shared file in place, and a failure
  // here leaves both copies rather than none.
  MVL_TRY(files::remove_file(workspace, source));
  return target;
}

}  // namespace mvl
