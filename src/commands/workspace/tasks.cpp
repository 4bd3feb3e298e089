#include "commands/workspace/tasks.h"

#include <vector>

#include "commands/guards.h"
#include "core/file_read.h"
#include "workspace/paths.h"
#include "workspace/tasks.h"

namespace mvl {

namespace fs = std::filesystem;

Result<json::Value> read_tasks(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const fs::path file, path_in_workspace(ctx, path));
  MVL_ASSIGN_OR_RETURN(const std::string text, read_file_text(file));
  return json::to_value(TaskBoard{parse_tasks(text)});
}

Result<json::Value> all_tasks(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  std::vector<ProjectTasks> boards;
  if (is_folder_path(root)) collect_all_tasks(root, boards);
  return json::to_value(boards);
}

void register_tasks_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("read_tasks", K::sync, read_tasks, arg<std::string>("path"));
  table.add("all_tasks", K::async, all_tasks);
}

}  // namespace mvl
