/*
 * Creates, repairs and checks projects by handing a root or project folder to the workspace
 * library. The two scaffold commands demand a configured workspace, while the others work from the
 * configured root as it is. Repair and scaffolding pass the write check before they change files.
 */
#include "commands/workspace/projects.h"

#include "commands/guards.h"
#include "workspace/agent_files.h"
#include "workspace/lint.h"
#include "workspace/paths.h"
#include "workspace/scaffold.h"

namespace mvl {

namespace fs = std::filesystem;

Result<std::vector<std::string>> fix_project(CommandContext& ctx, const std::string& path) {
  const fs::path root = configured_root(ctx);
  // Containment is judged on the project folder, not on the given path, which may name a file in
  // it.
  const fs::path project = project_dir_of(path);
  if (!is_root_or_within(root, project)) return Error{kOutsideWorkspace};
  MVL_TRY(check_workspace_write(root, project));
  return fix_project_structure(project);
}

Result<std::string> scaffold_project(CommandContext& ctx, const std::string& name) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // The target is the root itself, because the project's folder is only made by the next call.
  MVL_TRY(check_workspace_write(root, root));
  return create_project(root, name);
}

Result<std::vector<std::string>> scaffold_workspace(
    CommandContext& ctx, const std::optional<std::vector<std::string>>& tools) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_TRY(check_workspace_write(root, root));
  // The default applies only when `tools` is absent; an empty list is passed on as empty.
  return scaffold_workspace_files(root,
                                  tools.value_or(std::vector<std::string>{"claude", "codex"}));
}

Result<std::vector<std::string>> update_agent_configs(CommandContext& ctx) {
  return refresh_managed_files(configured_root(ctx));
}

Result<json::Value> analyze_workspace(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  WorkspaceAnalysis analysis;
  // Without a folder to lint, the default-constructed analysis is returned as a normal result.
  if (is_folder_path(root)) lint_workspace(root, analysis);
  return json::to_value(analysis);
}

void register_projects_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("fix_project", K::sync, fix_project, arg<Text>("path"));
  table.add("scaffold_project", K::sync, scaffold_project, arg<Text>("name"));
  table.add("scaffold_workspace", K::async, scaffold_workspace,
            arg<std::optional<std::vector<Text>>>("tools"));
  table.add("update_agent_configs", K::async, update_agent_configs);
  table.add("analyze_workspace", K::async, analyze_workspace);
}

}  // namespace mvl
