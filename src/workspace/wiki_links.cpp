/*
 * Collects [[...]] links from Markdown files into a map, answers which files link to a given one,
 * and resolves a link target to a file on disk. The scan fills a map owned by the caller, and
 * backlink queries read it without touching the disk, so they reflect the moment of the scan.
 * Resolution doesn't use that map: targets with a slash are checked on disk, while bare names are
 * matched against a gathered file list. Comparisons of link names use lower-cased text on both
 * sides.
 */
#include "workspace/wiki_links.h"

#include <algorithm>

#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/guard.h"
#include "workspace/paths.h"
#include "workspace/workspace_walk.h"

namespace mvl {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The link map

std::string wiki_link_key(std::string_view inner) {
  // Trimming comes first so that a trailing blank can't hide the suffix, and lower-casing lets
  // ".MD" be removed too: " Plan.MD " gives "plan". An inner text of just ".md" gives an empty
  // key, which `add_links_of` drops.
  std::string key = unicode::to_lower(trim_whitespace(inner));
  while (key.ends_with(".md")) key.resize(key.size() - 3);
  return key;
}

namespace {

void add_links_of(std::string_view text, const std::string& source, LinkMap& links) {
  std::size_t pos = 0;
  while (true) {
    const auto open = text.find("[[", pos);
    if (open == std::string_view::npos) return;
    // The search starts behind the opening brackets, so "[[]]" yields an empty inner text. Without
    // a closing pair nothing further can be a link, and the scan of this text ends.
    const auto close = text.find("]]", open + 2);
    if (close == std::string_view::npos) return;
    std::string key = wiki_link_key(text.substr(open + 2, close - open - 2));
    if (!key.empty()) links[std::move(key)].push_back(source);
    pos = close + 2;
  }
}

}  // namespace

void scan_wiki_links(const fs::path& folder, LinkMap& links) {
  walk_workspace_files(folder, ArchivedProjects::enter, is_md_name,
                       [&links, &folder](const fs::path& path, const std::string&) {
                         const auto text = files::read_text(folder, path);
                         if (text) add_links_of(*text, path_text(path), links);
                       });
}

std::vector<std::string> backlinks_of(const LinkMap& links, std::string_view file_path) {
  std::string key;
  if (const auto name = final_name(fs::path(std::string(file_path)))) {
    if (const auto stem = file_stem_of(*name)) key = unicode::to_lower(*stem);
  }
  // A path without a final name or stem leaves the key empty; since empty keys are never stored,
  // the lookup then finds nothing.
  const auto found = links.find(key);
  if (found == links.end()) return {};

  std::vector<std::string> sources;
  for (const auto& source : found->second) {
    // `file_path` must be spelled as the scan recorded it, or the file's links to itself stay in
    // the result.
    if (source != file_path) sources.push_back(source);
  }
  std::sort(sources.begin(), sources.end());
  // `unique` drops only neighbouring duplicates, hence the sort before it.
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

// ---------------------------------------------------------------------------
// Resolution

void list_dir_files(const fs::path& folder, std::vector<fs::path>& out) {
  FolderListing listing(folder);
  while (auto entry = listing.next()) {
    const std::string name = entry->path().filename().native();
    if (!unicode::is_valid_utf8(name) || is_hidden_name(name)) continue;
    std::error_code ec;
    if (entry->is_regular_file(ec)) out.push_back(folder / name);  // links followed
  }
}

std::vector<fs::path> collect_project_files(const fs::path& project) {
  std::vector<fs::path> files;
  list_dir_files(project, files);
  for (const char* sub : {"deliverables", "sources", "notes", "inbox"}) {
    list_dir_files(project / sub, files);
  }
  return files;
}

namespace {

// A target that could lead out of the project folder.
bool escapes_project(const std::vector<std::string>& components) {
  // Joining an absolute path with `/` would discard the project folder, so this check must precede
  // the joins. Any ".." is refused, even in "notes/../plan", which would stay inside.
  if (!components.empty() && components.front() == "/") return true;
  return std::find(components.begin(), components.end(), "..") != components.end();
}

std::optional<fs::path> resolve_folder_link(const fs::path& project, std::string_view target) {
  const std::string text(target);
  const auto components = path_components(fs::path(text));
  if (components.empty() || escapes_project(components)) return std::nullopt;

  // Exact spellings win over the stem search: "notes/Plan" tries that file, then "notes/Plan.md",
  // and only then files in `notes` with the stem "plan" in any case.
  const fs::path direct = project / text;
  if (is_file_path(direct)) return direct;
  const fs::path with_md = project / (text + ".md");
  if (is_file_path(with_md)) return with_md;

  const auto stem = file_stem_of(components.back());
  if (!stem) return std::nullopt;
  fs::path folder = project;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) folder /= components[i];

  const std::string lowered = unicode::to_lower(*stem);
  std::vector<fs::path> matches;
  FolderListing listing(folder);
  while (auto match = next_file_with_stem(listing, lowered)) matches.push_back(std::move(*match));
  if (matches.empty()) return std::nullopt;
  // The smallest path is taken so that the answer doesn't depend on listing order.
  return *std::min_element(matches.begin(), matches.end());
}

std::optional<fs::path> resolve_bare_link(const fs::path& project, std::string_view target,
                                          const ProjectLinkFiles& files) {
  const std::string lowered = unicode::to_lower(target);
  std::vector<fs::path> matches;
  for (std::size_t i = 0; i < files.paths.size(); ++i) {
    // A file without a stem holds `nullopt`, which never equals the target, but its whole name can
    // still match. With both tests, "plan" and "plan.pdf" each find plan.pdf.
    if (files.lowered_stems[i] == std::optional<std::string>(lowered) ||
        files.lowered_names[i] == lowered) {
      matches.push_back(files.paths[i]);
    }
  }
  if (matches.empty()) return std::nullopt;
  sort_by_folder_preference(matches, project);
  return matches.front();
}

}  // namespace

ProjectLinkFiles project_link_files(const fs::path& project) {
  ProjectLinkFiles files;
  for (auto& path : collect_project_files(project)) {
    const auto name = final_name(path);
    // Skipping before the first push keeps the three vectors the same length; `resolve_bare_link`
    // reads them by one shared index.
    if (!name) continue;
    const auto stem = file_stem_of(*name);
    files.lowered_names.push_back(unicode::to_lower(*name));
    files.lowered_stems.push_back(stem ? std::optional<std::string>(unicode::to_lower(*stem))
                                       : std::nullopt);
    files.paths.push_back(std::move(path));
  }
  return files;
}

std::optional<fs::path> resolve_wiki_link(const fs::path& project, std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  // Targets with a slash return before the project's files are gathered, so only bare names pay
  // for those listings.
  if (trimmed.find('/') != std::string_view::npos) return resolve_folder_link(project, trimmed);
  return resolve_bare_link(project, trimmed, project_link_files(project));
}

// `files` must come from the same `project`. Bare names see only what was gathered, whereas slash
// targets still look at the disk.
std::optional<fs::path> resolve_wiki_link(const fs::path& project, std::string_view target,
                                          const ProjectLinkFiles& files) {
  const std::string_view trimmed = trim_whitespace(target);
  if (trimmed.find('/') != std::string_view::npos) return resolve_folder_link(project, trimmed);
  return resolve_bare_link(project, trimmed, files);
}

}  // namespace mvl
