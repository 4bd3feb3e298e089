#pragma once
// The commands over a project's index database, and the project helpers
// they share with the workspace commands.
//
//   index_status(project)   async -> the index status report (generic JSON:
//                           files, indexed, last, skipped); a project never
//                           indexed answers the empty report and gets no
//                           database
//   generate_index(project) async -> the path of the rewritten index.md; the
//                           database is created when missing
//   file_neighbors(path)    async -> {belongs_to, backlinks, related_to}
//   rebuild_index(project)  sync  -> null once a `Reindex` job is queued
//
// `project` names a project folder or its `_project.md`; it must be the
// workspace root or lie inside it ("outside_workspace"); for the two that
// lead to a written knowledge map, also once its links are resolved. The database work
// of the async commands runs as a blocking task of the pool; a task that
// fails answers "<command> task failed: <description>". Errors of the index
// (opening, queries, writing the map) pass through unchanged.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/context.h"
#include "shell/states.h"

namespace mvl {

inline constexpr const char* kNoWorkspace = "no_workspace";

// The parent folder when the path's last component is exactly
// "_project.md", else the path itself.
std::filesystem::path project_dir_of(std::string_view path);

// The configured workspace root when it is an existing folder, else
// "no_workspace".
Result<std::filesystem::path> require_workspace(CommandContext& ctx);

// Whether `path` is the workspace root itself (by components) or lies
// inside it (`is_within_root`).
bool is_root_or_within(const std::filesystem::path& root, const std::filesystem::path& path);

// For a command that writes into `target` (the root or a path inside it):
// the nearest existing ancestor of the target, links resolved, must be the
// resolved root or lie inside it; "outside_workspace" otherwise.
Status check_workspace_write(const std::filesystem::path& root, const std::filesystem::path& target);

Result<json::Value> index_status(CommandContext& ctx, const std::string& project);
Result<std::string> generate_index(CommandContext& ctx, const std::string& project);
Result<json::Value> file_neighbors(CommandContext& ctx, const std::string& path);
Status rebuild_index(CommandContext& ctx, ManagedIngestSender& queue, const std::string& project);

// The blocking halves.
Result<json::Value> index_status_task(const std::filesystem::path& project_dir);
Result<std::string> generate_index_task(const std::filesystem::path& project_dir);
// The link neighbourhood of one file as recorded in its project's index:
// its first live `belongs_to` target, its live `related_to` targets (one per
// target) and its live backlinks. A file in no project answers null and two
// empty lists without touching any database.
Result<json::Value> query_file_neighbors(const std::filesystem::path& workspace_root,
                                         const std::filesystem::path& path);

}  // namespace mvl
