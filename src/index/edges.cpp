#include "index/edges.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "workspace/convention.h"

namespace mvl {

std::vector<std::string> single_string_vec(std::string_view text) { return {std::string(text)}; }

std::vector<std::string> body_link_targets(std::string_view body) {
  std::vector<std::string> targets;
  // Views into `body`: a file of many links is checked in linear time.
  std::unordered_set<std::string_view> seen;
  // Room for every link up front: a file of many links is not rehashed
  // over and over as its set grows.
  seen.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '[')) / 2);
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = body.find("[[", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = body.find("]]", open + 2);
    // No "]]" after this "[[" means none after any later one either.
    if (close == std::string_view::npos) break;
    std::string_view inner = body.substr(open + 2, close - open - 2);
    inner = trim_whitespace(inner.substr(0, inner.find('|')));
    if (!inner.empty() && seen.insert(inner).second) targets.emplace_back(inner);
    pos = close + 2;
  }
  return targets;
}

namespace {

// One edge row as it is inserted.
struct EdgeRow {
  const char* kind;
  std::optional<std::string> dst;
  std::string_view raw;
  const char* strength;
};

// The statement that inserts `rows` edges of one source: "INSERT ...
// VALUES(?1,?2,?3,?4,?5),(?1,?6,?7,?8,?9),...", the source shared, then
// each row's kind, resolved path, raw target and strength.
std::string edges_sql(std::size_t rows) {
  std::string text = "INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) VALUES";
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t first = 2 + 4 * i;
    if (i > 0) text += ",";
    text += "(?1,?" + std::to_string(first) + ",?" + std::to_string(first + 1) + ",?" +
            std::to_string(first + 2) + ",?" + std::to_string(first + 3) + ")";
  }
  return text;
}

// Rows a statement, largest first: a file's edges go in as few statements
// as these sizes allow (stepping a statement costs more than a row), in
// their order.
constexpr std::size_t kEdgeGroups[] = {64, 16, 8, 4, 2, 1};

const std::string& edges_sql_for(std::size_t group) {
  static const std::vector<std::string> sqls = [] {
    std::vector<std::string> out;
    for (std::size_t rows : kEdgeGroups) out.push_back(edges_sql(rows));
    return out;
  }();
  for (std::size_t i = 0; i < std::size(kEdgeGroups); ++i) {
    if (kEdgeGroups[i] == group) return sqls[i];
  }
  return sqls.back();
}

// The front-matter `related_to` items: the list when it has items, else the
// scalar as a one-item list.
std::vector<std::string> related_items(const FrontMatter& front_matter) {
  if (auto list = front_matter.lists.find("related_to");
      list != front_matter.lists.end() && !list->second.empty()) {
    return list->second;
  }
  if (auto scalar = front_matter.scalars.find("related_to"); scalar != front_matter.scalars.end()) {
    return single_string_vec(scalar->second);
  }
  return {};
}

}  // namespace

Status write_file_edges(SqliteConnection& db, const std::filesystem::path& project,
                        std::string_view rel_path, std::string_view text,
                        const std::optional<FrontMatter>& front_matter) {
  ProjectLinkResolver links(project);
  return write_file_edges(db, links, rel_path, text, front_matter);
}

Status write_file_edges(SqliteConnection& db, ProjectLinkResolver& links, std::string_view rel_path,
                        std::string_view text, const std::optional<FrontMatter>& front_matter) {
  {
    MVL_ASSIGN_OR_RETURN(auto clear, db.prepare_cached("DELETE FROM edges WHERE src_rel_path=?1"));
    MVL_TRY(clear.bind(1, rel_path).run());
  }
  return insert_file_edges(db, links, rel_path, text, front_matter);
}

Status insert_file_edges(SqliteConnection& db, ProjectLinkResolver& links,
                         std::string_view rel_path, std::string_view text,
                         const std::optional<FrontMatter>& front_matter) {
  // Every edge of the file in order, then inserted in groups.
  std::vector<EdgeRow> rows;
  std::vector<std::string> targets_held;  // the texts the rows' raw targets view
  auto add_all = [&](const char* kind, std::vector<std::string> targets, const char* strength) {
    for (std::string& target : targets) {
      targets_held.push_back(std::move(target));
      rows.push_back({kind, std::nullopt, {}, strength});
    }
  };
  if (front_matter) {
    if (auto belongs = front_matter->scalars.find("belongs_to");
        belongs != front_matter->scalars.end()) {
      add_all("belongs_to", {strip_wiki_brackets(belongs->second)}, "strong");
    }
    const std::vector<std::string> related = related_items(*front_matter);
    std::vector<std::string> stripped;
    stripped.reserve(related.size());
    for (const std::string& item : related) stripped.push_back(strip_wiki_brackets(item));
    add_all("related_to", std::move(stripped), "strong");
  }
  add_all("related_to", body_link_targets(front_matter_body(text)), "weak");

  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].raw = targets_held[i];
    rows[i].dst = links.resolve_relative(targets_held[i]);
  }
  std::size_t next = 0;
  while (next < rows.size()) {
    std::size_t group = 1;
    for (std::size_t size : kEdgeGroups) {
      if (size <= rows.size() - next) {
        group = size;
        break;
      }
    }
    MVL_ASSIGN_OR_RETURN(auto insert, db.prepare_cached(edges_sql_for(group)));
    insert.bind(1, rel_path);
    for (std::size_t i = 0; i < group; ++i) {
      const EdgeRow& row = rows[next + i];
      const int first = 2 + 4 * static_cast<int>(i);
      insert.bind(first, row.kind)
          .bind(first + 1, row.dst)
          .bind(first + 2, row.raw)
          .bind(first + 3, row.strength);
    }
    MVL_TRY(insert.run());
    next += group;
  }
  return ok_status();
}

}  // namespace mvl
