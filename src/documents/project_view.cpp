#include "documents/project_view.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "core/file_read.h"
#include "core/parallel.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/path_rules.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/documents.h"
#include "workspace/health.h"
#include "workspace/paths.h"
#include "workspace/project_files.h"
#include "workspace/tasks.h"
#include "workspace/wiki_links.h"
#include "workspace/workspace_location.h"
#include "workspace/workspace_walk.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Files are read by this many threads at most: reading thousands of small
// files one after the other costs far more than walking their folders.
constexpr std::size_t kReaders = 8;

std::size_t reader_count() { return parallel_workers(SIZE_MAX, kReaders); }

// Whether a wiki link of the text ("[[" to the first "]]" after it) has the
// link key `key` (`wiki_link_key`).
bool links_to_key(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find("[[", pos);
    if (open == std::string_view::npos) return false;
    const auto close = text.find("]]", open + 2);
    if (close == std::string_view::npos) return false;
    if (wiki_link_key(text.substr(open + 2, close - open - 2)) == key) return true;
    pos = close + 2;
  }
}

json::Value scalar_or_null(const std::optional<FrontMatter>& fm, const std::string& key) {
  if (!fm) return nullptr;
  const auto it = fm->scalars.find(key);
  if (it == fm->scalars.end()) return nullptr;
  return it->second;
}

// What a fact file says, as its title in the project's lists: its front
// matter `title`, else its first heading, else its first line of text (a
// fact file holds its statement there, then the quote it came from), on one
// line; the stem when the file cannot be read or says nothing.
std::string fact_title(const fs::path& folder, const std::string& stem) {
  auto text = files::read_text(folder, folder / (stem + ".md"), 64 * 1024);
  if (!text.ok()) return stem;
  if (const auto fm = parse_front_matter(text.value())) {
    if (const auto it = fm->scalars.find("title"); it != fm->scalars.end()) {
      std::string title = collapse_whitespace(it->second);
      if (!title.empty()) return title;
    }
  }
  const std::string_view body = front_matter_body(text.value());
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t end = std::min(body.find('\n', pos), body.size());
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    while (line.starts_with('#')) line.remove_prefix(1);
    if (line.starts_with('>')) continue;
    std::string title = collapse_whitespace(line);
    if (!title.empty()) return title;
  }
  return stem;
}

std::vector<std::string> fact_titles(const fs::path& folder,
                                     const std::vector<std::string>& stems) {
  std::vector<std::string> titles(stems.size());
  parallel_for(stems.size(), kReaders,
               [&](std::size_t i, std::size_t) { titles[i] = fact_title(folder, stems[i]); });
  return titles;
}

template <typename T>
json::Value optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

template <typename R>
json::Value record_value(const R& record) {
  Result<json::Value> v = json::to_value(record);
  return v.ok() ? std::move(v).value() : json::Value(nullptr);
}

}  // namespace

std::vector<Milestone> parse_milestones(const std::vector<std::string>& items) {
  std::vector<Milestone> out;
  for (const auto& item : items) {
    if (auto day = parse_day(item)) out.push_back({format_day(day->first), std::move(day->second)});
  }
  return out;
}

std::optional<std::int64_t> read_owner_user_id(const fs::path& project) {
  const fs::path file = project / ".mervoline" / "owner";
  if (!is_file_path(file)) return std::nullopt;
  auto text = files::read_text(project, file);
  if (!text.ok()) return std::nullopt;
  return parse_i64(text.value());
}

json::Value project_detail(const fs::path& project) {
  const ProjectHealth health = check_project_health(project);

  TaskBoard board;
  if (auto text = files::read_text(project, project / "TASKS.md"); text.ok())
    board.columns = parse_tasks(text.value());

  StatusSections sections;
  if (auto text = files::read_text(project, project / "STATUS.md"); text.ok())
    sections = classify_status_sections(text.value());

  std::optional<FrontMatter> fm;
  if (auto text = files::read_text(project, project / "_project.md"); text.ok())
    fm = parse_front_matter(text.value());

  const std::vector<ProjectFileEntry> listed = list_project_files(project);
  // Each file is read beneath its own folder; the few folders are opened
  // once each, not once a file.
  std::map<fs::path, Result<files::Root>> folders;
  for (const ProjectFileEntry& entry : listed) {
    const fs::path folder = entry.path.parent_path();
    if (!folders.contains(folder)) folders.emplace(folder, files::Root::open(folder));
  }
  std::vector<FolderFile> files(listed.size());
  parallel_for(listed.size(), kReaders, [&](std::size_t i, std::size_t) {
    const Result<files::Root>& folder = folders.at(listed[i].path.parent_path());
    files[i] = folder.ok() ? folder_file_entry(folder.value(), listed[i].path, listed[i].group)
                           : folder_file_entry(listed[i].path, listed[i].group);
  });
  std::uint64_t to_review = 0;
  for (const auto& f : files)
    if (f.status == std::optional<std::string>("review")) ++to_review;

  const fs::path state = project / ".mervoline";
  const std::vector<std::string> private_facts = list_subfolder_entries(state, "knowledge");
  const std::vector<std::string> team_facts = list_subfolder_entries(project, "knowledge");

  json::Value orphans = json::Value::array();
  for (const std::string& path : project_structure(project, board.columns)) {
    json::Value o = json::Value::object();
    o["name"] = path_text(fs::path(path).filename());
    o["path"] = path;
    orphans.push_back(std::move(o));
  }

  json::Value milestones = json::Value::array();
  if (fm) {
    if (auto it = fm->lists.find("milestones"); it != fm->lists.end()) {
      for (const Milestone& m : parse_milestones(it->second)) {
        json::Value v = json::Value::object();
        v["date"] = m.date;
        v["label"] = m.label;
        milestones.push_back(std::move(v));
      }
    }
  }

  json::Value meta = json::Value::object();
  meta["title"] = scalar_or_null(fm, "title");
  meta["status"] = scalar_or_null(fm, "status");
  meta["owner"] = scalar_or_null(fm, "owner");
  meta["deadline"] = scalar_or_null(fm, "deadline");
  meta["brief"] = scalar_or_null(fm, "description");
  meta["milestones"] = std::move(milestones);
  meta["sharing"] = scalar_or_null(fm, "sharing");
  meta["team_id"] = optional_value(read_project_team_id(project));
  meta["owner_user_id"] = optional_value(read_owner_user_id(project));
  meta["moved"] = path_exists(state / "moved");
  meta["curation"] = fm && fm->scalars.contains("curation") && fm->scalars.at("curation") == "on";
  meta["private_facts"] = private_facts;
  meta["private_fact_titles"] = fact_titles(state / "knowledge", private_facts);
  meta["team_facts"] = team_facts.size();
  meta["team_fact_files"] = team_facts;
  meta["team_fact_titles"] = fact_titles(project / "knowledge", team_facts);
  meta["no_access"] = path_exists(state / "no-access");
  meta["cloud_id"] = optional_value(read_project_cloud_id(project));

  json::Value view = json::Value::object();
  view["meta"] = std::move(meta);
  view["health"] = record_value(health);
  view["tasks"] = record_value(board);
  view["status_sections"] = record_value(sections);
  json::Value file_list = json::Value::array();
  for (const auto& f : files) file_list.push_back(record_value(f));
  view["files"] = std::move(file_list);
  view["filesToReview"] = to_review;
  view["orphans"] = std::move(orphans);
  return view;
}

std::vector<std::string> project_backlinks(const fs::path& workspace_root,
                                           const std::string& file) {
  // The answer is what `backlinks_of` gives for the map `scan_wiki_links`
  // builds; only the links of the one key are needed, and the files are
  // read by a few threads at once (the walk itself is cheap, reading
  // 20,000 small files one after the other is not).
  std::string key;
  if (const auto name = final_name(fs::path(file))) {
    if (const auto stem = file_stem_of(*name)) key = unicode::to_lower(*stem);
  }
  if (key.empty() || !is_folder_path(workspace_root)) return {};

  std::vector<fs::path> paths;
  walk_workspace_files(
      workspace_root, ArchivedProjects::enter, is_md_name,
      [&paths](const fs::path& path, const std::string&) { paths.push_back(path); });

  // One root held for every read: opening it checks the program's folders
  // anew, a dozen system calls that each reader would otherwise repeat for
  // every file (and the threads then wait on each other's descriptors).
  const Result<files::Root> held = files::Root::open(workspace_root);
  if (!held.ok()) return {};
  std::vector<std::vector<std::string>> found(reader_count());
  parallel_for(paths.size(), kReaders, [&](std::size_t i, std::size_t worker) {
    const Result<std::string> rel = files::relative_inside(workspace_root, paths[i]);
    if (!rel.ok()) return;
    const auto text = held.value().read_text(rel.value());
    if (text.ok() && links_to_key(text.value(), key)) found[worker].push_back(path_text(paths[i]));
  });

  std::vector<std::string> sources;
  for (auto& list : found)
    for (auto& source : list)
      if (source != file) sources.push_back(std::move(source));
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

}  // namespace mvl
