/*
 * Carries out the commands on the workspace's folders, tasks, scaffolding and settings, which
 * callers reach by name through the table filled at the end. The configured root is loaded anew at
 * each call that needs it, so a changed root counts from the next call. Commands that list or read
 * a caller's path first hold it against that root, and creating folders or scaffolding passes a
 * write check before the disk is changed. Events about settings go out after the configuration
 * update has succeeded.
 */
#include "shell/workspace_commands.h"

#include <climits>
#include <cerrno>

#include <system_error>
#include <utility>

#include "core/errors.h"
#include "core/file_read.h"
#include "shell/commands.h"
#include "shell/index_commands.h"
#include "workspace/agent_files.h"
#include "workspace/dbpath.h"
#include "workspace/linked_roots.h"
#include "workspace/lint.h"
#include "workspace/listing.h"
#include "workspace/paths.h"
#include "workspace/scaffold.h"
#include "workspace/tasks.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

fs::path configured_root(CommandContext& ctx) { return ctx.config.load().workspace_root; }

// Returns the path as the caller wrote it; the root itself is accepted. Commands call this before
// they ask what the path is, so a folder outside the workspace gets kOutsideWorkspace and not
// "not_a_folder".
Result<fs::path> path_in_workspace(CommandContext& ctx, const std::string& path) {
  fs::path p{path};
  if (!is_root_or_within(configured_root(ctx), p)) return Error{kOutsideWorkspace};
  return p;
}

template <typename T>
Result<json::Value> generic(const T& record) {
  return json::to_value(record);
}

json::Value dir_entry(const fs::directory_entry& entry, std::string_view kind) {
  json::Value out = json::Value::object();
  out["kind"] = std::string(kind);
  // A path without a final name gets an empty name, while "path" still holds its full text.
  out["name"] = final_name(entry.path()).has_value() ? path_text(entry.path().filename()) : "";
  out["path"] = path_text(entry.path());
  return out;
}

// Gives the whole listing or an error, not a part of it. The order is the directory's own, which
// is unspecified.
Result<std::vector<fs::directory_entry>> list_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error{io_error_to_string(ec)};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error{io_error_to_string(ec)};
    out.push_back(*it);
  }
  // An iterator whose increment fails becomes the end iterator, which ends the loop before the
  // check inside it runs; this check reports that failure.
  if (ec) return Error{io_error_to_string(ec)};
  return out;
}

bool hidden_entry(const fs::directory_entry& entry) {
  return path_text(entry.path().filename()).starts_with('.');
}

// The callback returns true even if the value stays the same, so setting the same interval twice
// sends the event twice. `set_ui_locale` does its own comparison to avoid that.
Status update_setting(CommandContext& ctx, const std::function<void(AppConfig&)>& change,
                      bool emit_background) {
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    change(config);
    return true;
  }));
  if (emit_background) ctx.events.emit("background-changed", nullptr);
  return {};
}

}  // namespace

// A configured root that is gone from the disk reads as no workspace, but the setting is kept, so
// the root shows again once the folder is back.
std::optional<std::string> get_workspace(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  if (!path_exists(root)) return std::nullopt;
  return path_text(root);
}

Status set_workspace(CommandContext& ctx, const std::string& path) {
  // Tested before the update, so a wrong path leaves the old workspace configured and sends no
  // event.
  if (!is_folder_path(fs::path(path))) return Error{"not_a_folder"};
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    config.workspace_root = fs::path(path);
    return true;
  }));
  ctx.events.emit("workspace-changed", json::Value(path));
  return {};
}

Result<std::string> create_folder(CommandContext& ctx, const std::string& name) {
  Result<fs::path> root = require_workspace(ctx);
  if (!root.ok()) return Error{root.error()};
  // Cleaning comes before the length test and the write check, so both judge the name that will be
  // created. The length counts bytes: with a NAME_MAX of 255, 130 letters of two bytes each (260)
  // are too long.
  std::optional<std::string> cleaned = clean_folder_name(name);
  if (!cleaned) return Error{"empty_folder_name"};
  // A name the file system cannot hold is that, not a way out of the root.
  if (cleaned->size() > NAME_MAX) return Error{os_error_text(ENAMETOOLONG)};
  const fs::path folder = *root / *cleaned;
  MVL_TRY(check_workspace_write(*root, folder));
  std::error_code ec;
  // A folder that already exists is no error here; it is left as it is and its path is returned.
  fs::create_directories(folder, ec);
  if (ec) return Error{io_error_to_string(ec)};
  return path_text(folder);
}

Result<json::Value> folder_detail(CommandContext& ctx, const std::string& path) {
  Result<fs::path> folder = path_in_workspace(ctx, path);
  if (!folder.ok()) return Error{folder.error()};
  if (!is_folder_path(*folder)) return Error{"not_a_folder"};
  return generic(list_folder_files(*folder));
}

Result<std::vector<bool>> paths_exist(CommandContext& ctx, const std::vector<std::string>& paths) {
  Result<fs::path> root = require_workspace(ctx);
  if (!root.ok()) return Error{root.error()};
  return path_exists_flags(*root, paths);
}

Result<json::Value> list_workspace_md(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  json::Value out = json::Value::array();
  // Without an existing root the result is an empty array, whereas `paths_exist` and
  // `create_folder` return the error of `require_workspace`.
  if (!path_exists(root)) return out;
  Result<std::vector<fs::directory_entry>> entries = list_entries(root);
  if (!entries.ok()) return Error{entries.error()};
  for (const fs::directory_entry& entry : *entries) {
    if (hidden_entry(entry)) continue;
    if (is_file_path(entry.path()) && is_md_name(path_text(entry.path().filename()))) {
      out.push_back(dir_entry(entry, "file"));
    } else if (is_folder_path(entry.path())) {
      out.push_back(dir_entry(entry, "dir"));
    }
  }
  return out;
}

Result<json::Value> list_dir(CommandContext& ctx, const std::string& path) {
  Result<fs::path> folder = path_in_workspace(ctx, path);
  if (!folder.ok()) return Error{folder.error()};
  if (!is_folder_path(*folder)) return Error{"not_a_folder"};
  Result<std::vector<fs::directory_entry>> entries = list_entries(*folder);
  if (!entries.ok()) return Error{entries.error()};
  std::vector<json::Value> items;
  for (const fs::directory_entry& entry : *entries) {
    if (hidden_entry(entry)) continue;
    // Folders are tested first, so a folder named "notes.md" is listed as "dir". The suffix test
    // for the rest is case-sensitive.
    if (is_folder_path(entry.path())) {
      items.push_back(dir_entry(entry, "dir"));
    } else if (path_text(entry.path().filename()).ends_with(".md")) {
      items.push_back(dir_entry(entry, "file"));
    }
  }
  // Directory order is unspecified, so the items are sorted before they are returned;
  // `list_workspace_md` returns its entries unsorted.
  sort_dir_entry_objects(items);
  return json::Value(std::move(items));
}

Result<json::Value> read_tasks(CommandContext& ctx, const std::string& path) {
  Result<fs::path> file = path_in_workspace(ctx, path);
  if (!file.ok()) return Error{file.error()};
  Result<std::string> text = read_file_text(*file);
  if (!text.ok()) return Error{text.error()};
  return generic(TaskBoard{parse_tasks(*text)});
}

Result<json::Value> all_tasks(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  std::vector<ProjectTasks> boards;
  // When the root is not a folder the list of boards stays empty and the command still succeeds.
  if (is_folder_path(root)) collect_all_tasks(root, boards);
  return generic(boards);
}

Result<std::vector<std::string>> fix_project(CommandContext& ctx, const std::string& path) {
  const fs::path root = configured_root(ctx);
  // The containment and write checks look at the project folder derived from the argument, as that
  // is the folder the fix changes.
  const fs::path project = project_dir_of(path);
  if (!is_root_or_within(root, project)) return Error{kOutsideWorkspace};
  MVL_TRY(check_workspace_write(root, project));
  return fix_project_structure(project);
}

Result<std::string> scaffold_project(CommandContext& ctx, const std::string& name) {
  Result<fs::path> root = require_workspace(ctx);
  if (!root.ok()) return Error{root.error()};
  // The root stands for the target as well, because the new project's folder is worked out later,
  // inside `create_project`.
  MVL_TRY(check_workspace_write(*root, *root));
  return create_project(*root, name);
}

Result<std::vector<std::string>> scaffold_workspace(
    CommandContext& ctx, const std::optional<std::vector<std::string>>& tools) {
  Result<fs::path> root = require_workspace(ctx);
  if (!root.ok()) return Error{root.error()};
  MVL_TRY(check_workspace_write(*root, *root));
  // Only a missing list gets the two defaults; an empty list is passed on empty.
  return scaffold_workspace_files(*root, tools.value_or(std::vector<std::string>{"claude", "codex"}));
}

Result<std::vector<std::string>> update_agent_configs(CommandContext& ctx) {
  return refresh_managed_files(configured_root(ctx));
}

Result<json::Value> analyze_workspace(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  WorkspaceAnalysis analysis;
  // Without a folder the default-built analysis is returned, so the caller gets the same kind of
  // record in both cases.
  if (is_folder_path(root)) lint_workspace(root, analysis);
  return generic(analysis);
}

Status add_linked_root(CommandContext& ctx, const std::string& path, const std::string& project) {
  return register_linked_root(configured_root(ctx), fs::path(path), project);
}

Status remove_linked_root(CommandContext& ctx, const std::string& path,
                          const std::optional<std::string>& project) {
  const fs::path folder{path};
  return update_linked_roots(configured_root(ctx), [&](std::vector<LinkedRoot>& roots) {
    // Without a project every link to the folder goes; with one, only the entry that matches both.
    // If none matches, the list stays as it was and the callback still returns true.
    std::erase_if(roots, [&](const LinkedRoot& root) {
      return same_path(root.path, folder) && (!project || root.project == *project);
    });
    return true;
  });
}

Status set_ui_locale(CommandContext& ctx, const std::string& locale) {
  // Any value other than "en" is stored as "pl": "de" becomes "pl".
  const std::string value = locale == "en" ? "en" : "pl";
  // Set inside the callback, since the status of the update does not tell whether the value
  // differed; the event depends on it.
  bool changed = false;
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    if (config.ui_locale == value) return false;
    config.ui_locale = value;
    changed = true;
    return true;
  }));
  if (changed) ctx.events.emit("background-changed", nullptr);
  return {};
}

Status set_curation_digest(CommandContext& ctx, bool enabled) {
  return update_setting(ctx, [enabled](AppConfig& c) { c.curation_digest = enabled; }, true);
}

Status set_digest_interval(CommandContext& ctx, std::uint64_t hours) {
  // Checked before the update, so 6 gives "bad_interval" and the configured interval stays.
  if (hours != 3 && hours != 24) return Error{"bad_interval"};
  return update_setting(ctx, [hours](AppConfig& c) { c.digest_interval_hours = hours; }, true);
}

// A missing id clears the selection. This setting sends no event.
Status set_selected_team_id(CommandContext& ctx, const std::optional<std::int64_t>& team_id) {
  return update_setting(ctx, [&team_id](AppConfig& c) { c.selected_team_id = team_id; }, false);
}

// The strings are the names callers use, for the commands and for their arguments. The arguments
// follow the order of the parameters after `ctx`; in `add_linked_root` both are texts, so swapping
// them would still compile but exchange path and project.
void register_workspace_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  using OptText = std::optional<std::string>;
  table.add("get_workspace", K::sync, get_workspace);
  table.add("set_workspace", K::sync, set_workspace, arg<Text>("path"));
  table.add("create_folder", K::sync, create_folder, arg<Text>("name"));
  table.add("folder_detail", K::sync, folder_detail, arg<Text>("path"));
  table.add("paths_exist", K::sync, paths_exist, arg<std::vector<Text>>("paths"));
  table.add("list_workspace_md", K::sync, list_workspace_md);
  table.add("list_dir", K::sync, list_dir, arg<Text>("path"));
  table.add("read_tasks", K::sync, read_tasks, arg<Text>("path"));
  table.add("all_tasks", K::sync, all_tasks);
  table.add("fix_project", K::sync, fix_project, arg<Text>("path"));
  table.add("scaffold_project", K::sync, scaffold_project, arg<Text>("name"));
  table.add("scaffold_workspace", K::sync, scaffold_workspace,
            arg<std::optional<std::vector<Text>>>("tools"));
  table.add("update_agent_configs", K::sync, update_agent_configs);
  table.add("analyze_workspace", K::sync, analyze_workspace);
  table.add("add_linked_root", K::sync, add_linked_root, arg<Text>("path"), arg<Text>("project"));
  table.add("remove_linked_root", K::sync, remove_linked_root, arg<Text>("path"),
            arg<OptText>("project"));
  table.add("set_ui_locale", K::sync, set_ui_locale, arg<Text>("locale"));
  table.add("set_curation_digest", K::sync, set_curation_digest, arg<bool>("enabled"));
  table.add("set_digest_interval", K::sync, set_digest_interval, arg<std::uint64_t>("hours"));
  // The argument's key is "teamId", spelled differently from the parameter `team_id`.
  table.add("set_selected_team_id", K::sync, set_selected_team_id,
            arg<std::optional<std::int64_t>>("teamId"));
}

}  // namespace mvl
