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
  MVL_ASSIGN_OR_RETURN(auto insert, db.prepare_cached(kInsertEdge));
  auto add = [&](const char* kind, std::string_view target, const char* strength) -> Status {
    insert.reset();
    insert.bind_all(rel_path, kind, links.resolve_relative(target), target, strength);
    return insert.run();
  };

  if (front_matter) {
    if (auto belongs = front_matter->scalars.find("belongs_to"); belongs != front_matter->scalars.end()) {
      MVL_TRY(add("belongs_to", strip_wiki_brackets(belongs->second), "strong"));
    }
    for (const std::string& item : related_items(*front_matter)) {
      MVL_TRY(add("related_to", strip_wiki_brackets(item), "strong"));
    }
  }
  for (const std::string& target : body_link_targets(front_matter_body(text))) {
    MVL_TRY(add("related_to", target, "weak"));
  }
  return ok_status();
}

}  // namespace mvl
