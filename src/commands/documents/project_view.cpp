/*
 * Answers the project screen by handing the project view and the backlink scan to blocking tasks,
 * and by reading curation progress straight from the state it shares with the running curation.
 * The progress read holds that state's mutex. Where a folder is checked, project_dir_of first
 * reduces a `_project.md` path to its folder.
 */
#include "commands/documents/project_view.h"

#include <utility>

#include "commands/guards.h"
#include "documents/project_view.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

Result<json::Value> project_detail_command(CommandContext& ctx, const std::string& path) {
  fs::path dir = project_dir_of(path);
  if (!is_root_or_within(configured_root(ctx), dir)) return Error{kOutsideWorkspace};
  return blocking<json::Value>(
      ctx, "project_detail",
      [dir = std::move(dir)]() -> Result<json::Value> { return project_detail(dir); });
}

Result<std::vector<std::string>> project_backlinks_command(CommandContext& ctx,
                                                           const std::string& path) {
  // The root is read while the lambda is built, before the task starts, and is captured by value
  // like the path, so the task itself never touches the context.
  return blocking<std::vector<std::string>>(
      ctx, "project_backlinks",
      [root = configured_root(ctx), path]() -> Result<std::vector<std::string>> {
        return project_backlinks(root, path);
      });
}

Result<json::Value> bootstrap_status(CommandContext& ctx, BootstrapProgress& progress,
                                     const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // The relative path is worked out before the lock is taken, so the mutex covers just the
  // comparison and the copy of the slot.
  MVL_ASSIGN_OR_RETURN(std::string rel, workspace_rel_path(root, project_dir_of(path)));
  std::lock_guard guard(progress.mutex);
  if (!progress.running) return json::Value(nullptr);
  // With no step stored there is no project name to compare, so the answer carries the relative
  // path that was asked for.
  if (!progress.slot) {
    json::Value first = json::Value::object();
    first["project"] = rel;
    first["stage"] = "reading";
    first["done"] = 0;
    first["total"] = 0;
    return first;
  }
  const json::Value& slot = *progress.slot;
  // Only a string "project" that differs hides the slot: with "a" stored, asking for "b" gives
  // null. A slot without such a string is returned as it stands.
  if (slot.is_object()) {
    const auto it = slot.find("project");
    if (it != slot.end() && it->is_string() && it->get<std::string>() != rel)
      return json::Value(nullptr);
  }
  return slot;
}

void register_project_view_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("project_detail", K::async, project_detail_command, arg<Text>("path"));
  table.add("project_backlinks", K::async, project_backlinks_command, arg<Text>("path"));
  table.add("bootstrap_status", K::sync, bootstrap_status, state<BootstrapProgress>("state"),
            arg<Text>("path"));
}

}  // namespace mvl
