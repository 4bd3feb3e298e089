/*
 * Answers the index commands in two halves. The outer functions check the project or workspace
 * against the configuration, then hand paths captured by value to a task on the context's pool,
 * where the index database is opened and read or the map is written. `rebuild_index` has no such
 * task: it sends a job to the ingest queue and returns what the send reports. Errors travel back
 * as Result values through both halves.
 */
#include "shell/index_commands.h"

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "index/knowledge_index.h"
#include "index/knowledge_map.h"
#include "index/mvl_index.h"
#include "shell/commands.h"
#include "workspace/dbpath.h"
#include "workspace/listing.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

// For example "/w/a/_project.md" gives "/w/a", while "/w/a/notes.md" comes back unchanged.
fs::path project_dir_of(std::string_view path) {
  fs::path p{std::string(path)};
  if (final_name(p) == "_project.md") {
    if (auto parent = parent_of(p)) return *parent;
  }
  return p;
}

Result<fs::path> require_workspace(CommandContext& ctx) {
  fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return Error{kNoWorkspace};
  return root;
}

bool is_root_or_within(const fs::path& root, const fs::path& path) {
  return same_path(root, path) || is_within_root(root, path);
}

Status check_workspace_write(const fs::path& root, const fs::path& target) {
  // The root is compared with itself here, so a link at the root resolves the same way on both
  // sides; other targets go through the general write check.
  if (same_path(root, target)) {
    return resolves_within_root(root, target) ? Status{} : Status{Error{kOutsideWorkspace}};
  }
  return check_write_target(root, target);
}

namespace {

// The project folder of a `project` argument, guarded; `writes` adds the
// check of the resolved folder.
Result<fs::path> guarded_project(CommandContext& ctx, const std::string& project, bool writes) {
  const fs::path root = ctx.config.load().workspace_root;
  fs::path dir = project_dir_of(project);
  // The path must lie under the root before anything else; the checks that follow links come after
  // it and only for writing commands.
  if (!is_root_or_within(root, dir)) return Error{kOutsideWorkspace};
  if (writes) MVL_TRY(check_workspace_write(root, dir));
  // A folder that is a link is never a project: its index is never built.
  std::error_code ec;
  // `symlink_status` looks at the link itself instead of following it. A link inside the workspace
  // that points to another folder inside it passes the checks above and is refused here.
  if (writes && std::filesystem::is_symlink(std::filesystem::symlink_status(dir, ec))) {
    return Error{kOutsideWorkspace};
  }
  return dir;
}

// Two results are nested: the outer one tells whether the pool ran the task, the inner one is the
// task's own answer. Only an outer failure gets the "task failed" text; an inner error is returned
// as it is.
template <typename T>
Result<T> blocking(CommandContext& ctx, std::string_view command,
                   std::function<Result<T>()> work) {
  Result<Result<T>> done = run_blocking(ctx.pool, std::move(work));
  if (!done.ok()) return Error{std::string(command) + " task failed: " + done.error()};
  return std::move(done).value();
}

bool is_archived(SqliteConnection& db, const std::optional<std::string>& rel_path) {
  // A link without a resolved path has no file state to look up, so it counts as not archived and
  // stays in the answer.
  if (!rel_path) return false;
  return file_state(db, *rel_path) == std::optional<std::string>("archived");
}

}  // namespace

Result<json::Value> index_status_task(const fs::path& project_dir) {
  const fs::path db_path = index_db_path(project_dir);
  std::error_code ec;
  (void)fs::status(db_path, ec);
  // Tested before the open, which would otherwise create a database for a project that was never
  // indexed. Any error of the status call gives the empty report, not just a missing file.
  if (ec) {
    json::Value empty = json::Value::object();
    empty["files"] = json::Value::array();
    empty["indexed"] = 0;
    empty["last"] = 0;
    empty["skipped"] = 0;
    return empty;
  }
  Result<SqliteConnection> db = open_index_db(db_path);
  if (!db.ok()) return Error{db.error()};
  return read_index_status(*db);
}

Result<std::string> generate_index_task(const fs::path& project_dir) {
  Result<SqliteConnection> db = open_index_db(index_db_path(project_dir));
  if (!db.ok()) return Error{db.error()};
  return write_knowledge_map(*db, project_dir);
}

Result<json::Value> query_file_neighbors(const fs::path& workspace_root, const fs::path& path) {
  // Filled with its empty form first, so the early return below already has all three keys.
  json::Value answer = json::Value::object();
  answer["belongs_to"] = nullptr;
  answer["related_to"] = json::Value::array();
  answer["backlinks"] = json::Value::array();

  const fs::path project = find_project_root(path, workspace_root);
  if (!path_exists(project / "_project.md")) return answer;
  Result<SqliteConnection> db = open_index_db(index_db_path(project));
  if (!db.ok()) return Error{db.error()};

  std::string rel;
  // For the project folder itself `rel` stays empty. For any other path an empty result means no
  // relative path could be formed, and the query stops rather than asking about the project folder
  // instead.
  if (!same_path(path, project)) {
    rel = relative_slash_path(path, project);
    if (rel.empty()) return Error{"prefix not found"};
  }
  Result<std::vector<FileNeighbor>> neighbors = list_neighbors(*db, rel);
  if (!neighbors.ok()) return Error{neighbors.error()};

  std::set<std::string, std::less<>> related_seen;
  for (const FileNeighbor& n : *neighbors) {
    if (n.direction == "out") {
      if (is_archived(*db, n.rel_path)) continue;
      // The first `belongs_to` that is not archived wins; later ones fail this test and the next,
      // and are dropped.
      if (n.kind == "belongs_to" && answer["belongs_to"].is_null()) {
        answer["belongs_to"] = neighbor_to_json(n);
      } else if (n.kind == "related_to") {
        // Duplicates are recognised by the resolved path, or by the raw link text when there is
        // none. Two links that both resolve to "notes/a.md" give one entry, because the second
        // insert returns false.
        const std::string& target = n.rel_path ? *n.rel_path : n.raw_target;
        if (related_seen.insert(target).second) answer["related_to"].push_back(neighbor_to_json(n));
      }
    } else if (n.direction == "in" && is_live_backlink(*db, n)) {
      answer["backlinks"].push_back(neighbor_to_json(n));
    }
  }
  return answer;
}

Result<json::Value> index_status(CommandContext& ctx, const std::string& project) {
  Result<fs::path> dir = guarded_project(ctx, project, false);
  if (!dir.ok()) return Error{dir.error()};
  return blocking<json::Value>(ctx, "index_status",
                               [dir = *dir] { return index_status_task(dir); });
}

Result<std::string> generate_index(CommandContext& ctx, const std::string& project) {
  Result<fs::path> dir = guarded_project(ctx, project, true);
  if (!dir.ok()) return Error{dir.error()};
  return blocking<std::string>(ctx, "generate_index",
                               [dir = *dir] { return generate_index_task(dir); });
}

Result<json::Value> file_neighbors(CommandContext& ctx, const std::string& path) {
  Result<fs::path> root = require_workspace(ctx);
  if (!root.ok()) return Error{root.error()};
  return blocking<json::Value>(ctx, "file_neighbors", [root = *root, file = fs::path(path)] {
    return query_file_neighbors(root, file);
  });
}

Status rebuild_index(CommandContext& ctx, ManagedIngestSender& queue, const std::string& project) {
  Result<fs::path> dir = guarded_project(ctx, project, true);
  if (!dir.ok()) return Error{dir.error()};
  // Success means only that the job was queued; the worker logs a later failure of the pass and
  // this caller does not see it.
  return queue.send(IngestJob{IngestKind::Reindex, ctx.config.load().workspace_root,
                              std::move(dir).value(), {}});
}

void register_index_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("index_status", K::async, index_status, arg<std::string>("project"));
  table.add("generate_index", K::async, generate_index, arg<std::string>("project"));
  table.add("file_neighbors", K::async, file_neighbors, arg<std::string>("path"));
  // The queue comes from the program's state and the project from the call, listed in the order of
  // the function's parameters after the context.
  table.add("rebuild_index", K::sync, rebuild_index, state<ManagedIngestSender>("state"),
            arg<std::string>("project"));
}

}  // namespace mvl
