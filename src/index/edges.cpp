#include "index/edges.h"

#include <algorithm>
#include <unordered_set>

#include "core/text.h"

namespace mvl {

std::string_view front_matter_body(std::string_view text) {
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return text;
  const std::size_t second = text.find("---", 3);
  if (second == std::string_view::npos) return text;
  return text.substr(second + 3);
}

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

constexpr const char* kInsertEdge =
    "INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) VALUES(?1,?2,?3,?4,?5)";

// Rows a statement when a file has many edges of one kind: a file of
// hundreds of thousands of links spends its time stepping statements.
constexpr std::size_t kEdgesPerInsert = 64;

// "INSERT ... VALUES(?1,?2,?4,?5,?3),(?1,?2,?6,?7,?3),..." for
// `kEdgesPerInsert` rows: source, kind and strength shared, then each
// row's resolved path and raw target.
const std::string& many_edges_sql() {
  static const std::string sql = [] {
    std::string text = "INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) VALUES";
    for (std::size_t i = 0; i < kEdgesPerInsert; ++i) {
      const std::size_t first = 4 + 2 * i;
      if (i > 0) text += ",";
      text += "(?1,?2,?" + std::to_string(first) + ",?" + std::to_string(first + 1) + ",?3)";
    }
    return text;
  }();
  return sql;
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
  // Edges of one kind and strength go in groups of `kEdgesPerInsert` rows
  // a statement (the source, kind and strength bound once a group), the
  // rest one row a statement; rows keep their order.
  auto add_all = [&](const char* kind, const std::vector<std::string>& targets, const char* strength) -> Status {
    std::size_t next = 0;
    if (targets.size() >= kEdgesPerInsert) {
      MVL_ASSIGN_OR_RETURN(auto group, db.prepare_cached(many_edges_sql()));
      group.bind_all(rel_path, kind, strength);
      for (; next + kEdgesPerInsert <= targets.size(); next += kEdgesPerInsert) {
        group.reset();
        for (std::size_t i = 0; i < kEdgesPerInsert; ++i) {
          const int first = 4 + 2 * static_cast<int>(i);
          group.bind(first, links.resolve_relative(targets[next + i]));
          group.bind(first + 1, targets[next + i]);
        }
        MVL_TRY(group.run());
      }
    }
    if (next == targets.size()) return ok_status();
    MVL_ASSIGN_OR_RETURN(auto insert, db.prepare_cached(kInsertEdge));
    for (; next < targets.size(); ++next) {
      insert.reset();
      insert.bind_all(rel_path, kind, links.resolve_relative(targets[next]), targets[next], strength);
      MVL_TRY(insert.run());
    }
    return ok_status();
  };

  if (front_matter) {
    if (auto belongs = front_matter->scalars.find("belongs_to"); belongs != front_matter->scalars.end()) {
      MVL_TRY(add_all("belongs_to", {strip_wiki_brackets(belongs->second)}, "strong"));
    }
    const std::vector<std::string> related = related_items(*front_matter);
    std::vector<std::string> stripped;
    stripped.reserve(related.size());
    for (const std::string& item : related) stripped.push_back(strip_wiki_brackets(item));
    MVL_TRY(add_all("related_to", stripped, "strong"));
  }
  return add_all("related_to", body_link_targets(front_matter_body(text)), "weak");
}

}  // namespace mvl
