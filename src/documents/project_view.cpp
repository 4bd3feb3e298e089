#include "documents/project_view.h"

#include "core/file_read.h"
#include "core/text.h"
#include "documents/workspace_location.h"
#include "workspace/convention.h"
#include "workspace/documents.h"
#include "workspace/health.h"
#include "workspace/paths.h"
#include "workspace/tasks.h"
#include "workspace/wiki_links.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDocumentFolders[] = {"deliverables", "sources", "notes"};

bool is_unlisted_root_file(std::string_view name) {
  return name == "TASKS.md" || name == "STATUS.md" || name == "CLAUDE.md" || name == "AGENTS.md" ||
         name == "_project.md";
}

json::Value scalar_or_null(const std::optional<FrontMatter>& fm, const std::string& key) {
  if (!fm) return nullptr;
  const auto it = fm->scalars.find(key);
  if (it == fm->scalars.end()) return nullptr;
  return it->second;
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

// Files of `folder` (one level, listing order), hidden names skipped.
void add_files(const fs::path& folder, std::string_view group, bool root,
               std::vector<FolderFile>& out) {
  FolderListing listing(folder);
  while (auto entry = listing.next()) {
    const std::string name = path_text(entry->path().filename());
    if (is_hidden_name(name)) continue;
    if (root && is_unlisted_root_file(name)) continue;
    if (!is_file_path(entry->path())) continue;
    out.push_back(folder_file_entry(entry->path(), group));
  }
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
  auto text = read_file_text(file);
  if (!text.ok()) return std::nullopt;
  return parse_i64(text.value());
}

json::Value project_detail(const fs::path& project) {
  const ProjectHealth health = check_project_health(project);

  TaskBoard board;
  if (auto text = read_file_text(project / "TASKS.md"); text.ok()) board.columns = parse_tasks(text.value());

  StatusSections sections;
  if (auto text = read_file_text(project / "STATUS.md"); text.ok())
    sections = classify_status_sections(text.value());

  std::optional<FrontMatter> fm;
  if (auto text = read_file_text(project / "_project.md"); text.ok()) fm = parse_front_matter(text.value());

  std::vector<FolderFile> files;
  for (std::string_view folder : kDocumentFolders)
    add_files(project / fs::path(std::string(folder)), folder, false, files);
  add_files(project, "root", true, files);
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
  meta["team_facts"] = team_facts.size();
  meta["team_fact_files"] = team_facts;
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

std::vector<std::string> project_backlinks(const fs::path& workspace_root, const std::string& file) {
  LinkMap links;
  if (is_folder_path(workspace_root)) scan_wiki_links(workspace_root, links);
  return backlinks_of(links, file);
}

}  // namespace mvl
