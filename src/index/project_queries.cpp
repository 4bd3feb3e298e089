/*
 * Answers a project's index questions as JSON or a path, each call opening its own connection that
 * closes on return. Whatever can be settled from paths alone is settled before `open_index_db`,
 * since opening creates a missing database. Link rows are then filtered against the stored state
 * of the files they name.
 */
#include "index/project_queries.h"

#include <set>
#include <system_error>
#include <vector>

#include "index/index_db.h"
#include "index/knowledge_index.h"
#include "index/knowledge_map.h"
#include "workspace/guard.h"
#include "workspace/listing.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// A link without a `rel_path` has no file state to look up, so it counts as not archived and stays
// in the answer.
bool is_archived(SqliteConnection& db, const std::optional<std::string>& rel_path) {
  if (!rel_path) return false;
  return file_state(db, *rel_path) == std::optional<std::string>("archived");
}

}  // namespace

Result<json::Value> project_index_status(const fs::path& project_dir) {
  const fs::path db_path = index_db_path(project_dir);
  std::error_code ec;
  (void)fs::status(db_path, ec);
  // Any failure to stat the path gives the empty report, not just a missing file.
  if (ec) {
    json::Value empty = json::Value::object();
    empty["files"] = json::Value::array();
    empty["indexed"] = 0;
    empty["last"] = 0;
    empty["skipped"] = 0;
    return empty;
  }
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, open_index_db(db_path));
  return read_index_status(db);
}

Result<std::string> regenerate_knowledge_map(const fs::path& project_dir) {
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, open_index_db(index_db_path(project_dir)));
  return write_knowledge_map(db, project_dir);
}

Result<json::Value> query_file_neighbors(const fs::path& workspace_root, const fs::path& path) {
  json::Value answer = json::Value::object();
  answer["belongs_to"] = nullptr;
  answer["related_to"] = json::Value::array();
  answer["backlinks"] = json::Value::array();

  if (!is_within_root(workspace_root, path)) return Error{kOutsideWorkspace};
  const fs::path project = find_project_root(path, workspace_root);
  if (!path_exists(project / "_project.md")) return answer;
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, open_index_db(index_db_path(project)));

  // Stays empty for the project folder itself, so an empty result for any other path must be an
  // error.
  std::string rel;
  if (!same_path(path, project)) {
    rel = relative_slash_path(path, project);
    if (rel.empty()) return Error{"prefix not found"};
  }
  MVL_ASSIGN_OR_RETURN(auto neighbors, list_neighbors(db, rel));

  std::set<std::string, std::less<>> related_seen;
  for (const FileNeighbor& n : neighbors) {
    if (n.direction == "out") {
      if (is_archived(db, n.rel_path)) continue;
      // Archived targets were skipped above, so with an archived A listed before a live B, B is
      // answered; later ones are dropped.
      if (n.kind == "belongs_to" && answer["belongs_to"].is_null()) {
        answer["belongs_to"] = neighbor_to_json(n);
      } else if (n.kind == "related_to") {
        // Unresolved links are told apart by their raw text: two to `x` give one entry.
        const std::string& target = n.rel_path ? *n.rel_path : n.raw_target;
        if (related_seen.insert(target).second) answer["related_to"].push_back(neighbor_to_json(n));
      }
    } else if (n.direction == "in" && is_live_backlink(db, n)) {
      answer["backlinks"].push_back(neighbor_to_json(n));
    }
  }
  return answer;
}

}  // namespace mvl
