#pragma once
// Workspace commands whose work the workspace foundation does: the location
// of the workspace and its listings, the task boards, project maintenance,
// linked roots and four settings. Each body only finds its folder, applies
// its guard, calls the foundation and answers. Every call reads the
// configuration afresh; the workspace root is its `workspace_root`.
//
// Guards: "no_workspace" when the root must be an existing folder and is
// not; "outside_workspace" when a path must be the root or lie inside it
// and does not, and, for commands that write, when the nearest existing
// ancestor of the target, links resolved, lies outside the resolved root.
//
//   get_workspace                -> the root as text when it exists, else null
//   set_workspace(path)          -> null; "not_a_folder"; emits
//                                   "workspace-changed" with the path
//   create_folder(name)          -> path; "empty_folder_name"
//   folder_detail(path)          -> FolderDetail; "not_a_folder"
//   paths_exist(paths)           -> [bool]
//   list_workspace_md            -> [{kind, name, path}] of the root, unsorted
//   list_dir(path)               -> [{kind, name, path}], files first
//   read_tasks(path)             -> TaskBoard of that file
//   all_tasks                    -> [ProjectTasks]
//   fix_project(path)            -> [created]
//   scaffold_project(name)       -> path of the project folder
//   scaffold_workspace(tools?)   -> [created paths]; tools default claude, codex
//   update_agent_configs         -> [rewritten paths]
//   analyze_workspace            -> WorkspaceAnalysis
//   add_linked_root(path, project), remove_linked_root(path, project?) -> null
//   set_ui_locale(locale), set_curation_digest(enabled),
//   set_digest_interval(hours) -> null, emit "background-changed";
//   set_selected_team_id(teamId?) -> null
//
// Board, analysis and folder records are answered as generic JSON values
// (keys in byte order).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/context.h"

namespace mvl {

std::optional<std::string> get_workspace(CommandContext& ctx);
Status set_workspace(CommandContext& ctx, const std::string& path);
Result<std::string> create_folder(CommandContext& ctx, const std::string& name);
Result<json::Value> folder_detail(CommandContext& ctx, const std::string& path);
Result<std::vector<bool>> paths_exist(CommandContext& ctx, const std::vector<std::string>& paths);
Result<json::Value> list_workspace_md(CommandContext& ctx);
Result<json::Value> list_dir(CommandContext& ctx, const std::string& path);
Result<json::Value> read_tasks(CommandContext& ctx, const std::string& path);
Result<json::Value> all_tasks(CommandContext& ctx);
Result<std::vector<std::string>> fix_project(CommandContext& ctx, const std::string& path);
Result<std::string> scaffold_project(CommandContext& ctx, const std::string& name);
Result<std::vector<std::string>> scaffold_workspace(
    CommandContext& ctx, const std::optional<std::vector<std::string>>& tools);
Result<std::vector<std::string>> update_agent_configs(CommandContext& ctx);
Result<json::Value> analyze_workspace(CommandContext& ctx);
Status add_linked_root(CommandContext& ctx, const std::string& path, const std::string& project);
Status remove_linked_root(CommandContext& ctx, const std::string& path,
                          const std::optional<std::string>& project);
Status set_ui_locale(CommandContext& ctx, const std::string& locale);
Status set_curation_digest(CommandContext& ctx, bool enabled);
Status set_digest_interval(CommandContext& ctx, std::uint64_t hours);
Status set_selected_team_id(CommandContext& ctx, const std::optional<std::int64_t>& team_id);

}  // namespace mvl
