/*
 * Resolves the project or file named in a command to a path under the workspace and hands it to
 * the index code. The lookup comes first in each command, so a refused path returns its error
 * before work starts. Two queries and the index rewrite run through `blocking`, while a rebuild is
 * only queued: its success means the job was accepted, not that the index is up to date.
 */
#include "commands/index/index.h"

#include <utility>

#include "commands/guards.h"
#include "index/project_queries.h"

namespace mvl {

namespace fs = std::filesystem;

Result<json::Value> index_status(CommandContext& ctx, const std::string& project) {
  MVL_ASSIGN_OR_RETURN(fs::path dir, guarded_project(ctx, project, false));
  // The closure owns its path, so the task does not depend on this function's locals.
  return blocking<json::Value>(ctx, "index_status",
                               [dir = std::move(dir)] { return project_index_status(dir); });
}

Result<std::string> generate_index(CommandContext& ctx, const std::string& project) {
  MVL_ASSIGN_OR_RETURN(fs::path dir, guarded_project(ctx, project, true));
  return blocking<std::string>(ctx, "generate_index",
                               [dir = std::move(dir)] { return regenerate_knowledge_map(dir); });
}

Result<json::Value> file_neighbors(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(fs::path root, require_workspace(ctx));
  // Only the root is settled at this point; a path outside it is refused by the query, inside the
  // task.
  return blocking<json::Value>(
      ctx, "file_neighbors",
      [root = std::move(root), file = fs::path(path)] { return query_file_neighbors(root, file); });
}

Status rebuild_index(CommandContext& ctx, ManagedIngestSender& queue, const std::string& project) {
  MVL_ASSIGN_OR_RETURN(fs::path dir, guarded_project(ctx, project, true));
  return queue.send(IngestJob{IngestKind::Reindex, configured_root(ctx), std::move(dir), {}});
}

void register_index_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("index_status", K::async, index_status, arg<Text>("project"));
  table.add("generate_index", K::async, generate_index, arg<Text>("project"));
  table.add("file_neighbors", K::async, file_neighbors, arg<Text>("path"));
  table.add("rebuild_index", K::sync, rebuild_index, state<ManagedIngestSender>("state"),
            arg<Text>("project"));
}

}  // namespace mvl
