#pragma once
// Commands that create and maintain projects and the workspace's managed
// files. Guards as in commands/guards.h; every write is checked against the
// resolved workspace root.
//
//   fix_project(path)            sync  -> [created]; path is the project folder
//                                         or its `_project.md`
//   scaffold_project(name)       sync  -> path of the new project folder;
//                                         "no_workspace"
//   scaffold_workspace(tools?)   async -> [created paths]; tools default
//                                         ["claude", "codex"]; "no_workspace"
//   update_agent_configs         async -> [rewritten paths]
//   analyze_workspace            async -> WorkspaceAnalysis (the lint of every
//                                         project); empty without a workspace

#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"

namespace mvl {

void register_projects_commands(CommandTable& table);

Result<std::vector<std::string>> fix_project(CommandContext& ctx, const std::string& path);
Result<std::string> scaffold_project(CommandContext& ctx, const std::string& name);
Result<std::vector<std::string>> scaffold_workspace(
    CommandContext& ctx, const std::optional<std::vector<std::string>>& tools);
Result<std::vector<std::string>> update_agent_configs(CommandContext& ctx);
Result<json::Value> analyze_workspace(CommandContext& ctx);

}  // namespace mvl
