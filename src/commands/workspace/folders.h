#pragma once
// Commands over the workspace's location and its folders. Guards as in
// commands/guards.h.
//
//   get_workspace          sync  -> the root as text when it exists, else null
//   set_workspace(path)    sync  -> null; "not_a_folder"; emits
//                                   "workspace-changed" with the path
//   create_folder(name)    sync  -> path; "no_workspace", "empty_folder_name",
//                                   "outside_workspace"
//   folder_detail(path)    async -> FolderDetail of the folder's files;
//                                   "not_a_folder"
//   paths_exist(paths)     sync  -> [bool]; "no_workspace"
//   list_workspace_md      sync  -> [DirEntry] of the root's
//                                   Markdown files and folders, unsorted; []
//                                   without a workspace
//   workspace_folders      async -> [WorkspaceFolder] of the root's folders
//                                   (documents/workspace_location.h), by
//                                   lower-cased name; [] without a workspace
//   list_dir(path)         sync  -> [DirEntry] of the folder's
//                                   folders and Markdown files, files first;
//                                   "not_a_folder"
//
// Names beginning with "." are never listed. The records are those of
// documents/workspace_location.h.

#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "workspace/workspace_location.h"

namespace mvl {

void register_folders_commands(CommandTable& table);

std::optional<std::string> get_workspace(CommandContext& ctx);
Status set_workspace(CommandContext& ctx, const std::string& path);
Result<std::string> create_folder(CommandContext& ctx, const std::string& name);
Result<json::Value> folder_detail(CommandContext& ctx, const std::string& path);
Result<std::vector<bool>> paths_exist(CommandContext& ctx, const std::vector<std::string>& paths);
Result<std::vector<DirEntry>> list_workspace_md(CommandContext& ctx);
Result<std::vector<WorkspaceFolder>> workspace_folders(CommandContext& ctx);
Result<std::vector<DirEntry>> list_dir(CommandContext& ctx, const std::string& path);

}  // namespace mvl
