#pragma once
// Commands over a project's index database. `project` names a project folder
// or its `_project.md`; it must be the workspace root or lie inside it
// ("outside_workspace"); for the two that lead to a write, also once its
// links are resolved. The database work of the async commands runs as a
// blocking task of the pool (commands/guards.h, `blocking`); the index
// errors pass through unchanged (index/project_queries.h).
//
//   index_status(project)    async -> the index status report
//   generate_index(project)  async -> the path of the rewritten index.md
//   file_neighbors(path)     async -> {belongs_to, backlinks, related_to};
//                                     "no_workspace"; "outside_workspace"
//                                     unless path lies inside the root
//   rebuild_index(project)   sync  -> null once a `Reindex` job is queued;
//                                     "state not managed ..." before the
//                                     index worker runs

#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "index/ingest_queue.h"

namespace mvl {

void register_index_commands(CommandTable& table);

Result<json::Value> index_status(CommandContext& ctx, const std::string& project);
Result<std::string> generate_index(CommandContext& ctx, const std::string& project);
Result<json::Value> file_neighbors(CommandContext& ctx, const std::string& path);
Status rebuild_index(CommandContext& ctx, ManagedIngestSender& queue, const std::string& project);

}  // namespace mvl
