#pragma once
// Questions about one project's index that the desktop program asks, each
// opening the project's database on its own connection (WAL lets them run
// beside the index worker). Blocking: callers run them off the command
// thread.
//
//   project_index_status      the index status report (generic JSON: files,
//                             indexed, last, skipped); a project never
//                             indexed answers the empty report and gets no
//                             database
//   regenerate_knowledge_map  rewrites the project's index.md from its index
//                             and answers its path; the database is created
//                             when missing
//   query_file_neighbors      the link neighbourhood of one file as recorded
//                             in its project's index: its first live
//                             `belongs_to` target, its live `related_to`
//                             targets (one per target) and its live
//                             backlinks, as {belongs_to, related_to,
//                             backlinks}. A file in no project answers null
//                             and two empty lists without touching any
//                             database; a path that does not lie inside
//                             the workspace root is "outside_workspace"
//                             (no database is opened or created for it).
//
// Errors of the index (opening, queries, writing the map) pass through
// unchanged.

#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace mvl {

Result<json::Value> project_index_status(const std::filesystem::path& project_dir);
Result<std::string> regenerate_knowledge_map(const std::filesystem::path& project_dir);
Result<json::Value> query_file_neighbors(const std::filesystem::path& workspace_root,
                                         const std::filesystem::path& path);

}  // namespace mvl
