/*
 * Builds the Markdown text of a project's `index.md` and writes it to disk. Control starts in
 * `write_knowledge_map`, which reads the project heading, runs the two queries into plain row
 * vectors, and hands everything to `build_page`. A failed query returns before the write is
 * reached. While the page is put together, `doc_title` opens each listed document again, so the
 * time needed grows with file reads as well as rows. Nothing is kept between calls.
 */
#include "index/knowledge_map.h"

#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "index/edges.h"
#include "index/knowledge_index.h"
#include "workspace/convention.h"
#include "workspace/paths.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

namespace mvl {

namespace fs = std::filesystem;

namespace {

// `build_page` and `counts_line` pair this table with a vector of groups by position. Its kinds
// must also match the `IN` list in `read_objects`: a type selected there but absent here would
// join no active group.
struct ObjectKind {
  std::string_view kind;
  std::string_view heading;  // group heading of the page
  std::string_view word;     // word of the counts line
};

// The kinds in the order the page shows them.
constexpr std::array<ObjectKind, 5> kObjectKinds{{
    {"note", "Notatki", "notatek"},
    {"topic", "Tematy", "tematów"},
    {"person", "Osoby", "osób"},
    {"event", "Zdarzenia", "zdarzeń"},
    {"deliverable", "Deliverables", "deliverables"},
}};

struct ObjectRow {
  std::string rel_path;
  std::string type;
  std::optional<std::string> state;
  std::optional<std::string> resource;
};

struct BelongsLink {
  std::string src;
  std::string dst;
};

// ---------------------------------------------------------------------------
// Titles

// The file's text, or the empty text when it cannot be read as UTF-8 or is
// a link out of the project.
std::string read_text_or_empty(const fs::path& project_dir, const fs::path& path) {
  // The error is dropped here, so callers can't tell an unreadable file from an empty one; both
  // lead to the fallback titles.
  auto text = files::read_text(project_dir, path);
  return text.ok() ? std::move(*text) : std::string();
}

// The title of the first line (split at LF) that begins with "# ": the line
// without every leading "# ", trimmed (which also drops a CR).
std::optional<std::string> first_heading_title(std::string_view body) {
  std::size_t start = 0;
  // `<=` lets the scan visit the empty line after a final LF, where `substr` at the very end is
  // still valid.
  while (start <= body.size()) {
    const auto lf = body.find('\n', start);
    auto line =
        body.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // For "a\n# # Plan \r\n" the second line matches, both "# " prefixes go, and the trim leaves
    // "Plan". A line starting "## " doesn't match, since its second character is not a space.
    if (line.starts_with("# ")) {
      while (line.starts_with("# ")) line.remove_prefix(2);
      return std::string(trim_whitespace(line));
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

struct ProjectHeading {
  std::string title;
  std::string description;  // empty when none
};

ProjectHeading read_project_heading(const fs::path& project_dir) {
  const std::string text = read_text_or_empty(project_dir, project_dir / "_project.md");
  const auto front_matter = parse_front_matter(text);

  ProjectHeading heading;
  if (front_matter) {
    // The description is taken before the title because a front matter title returns at once.
    if (const auto it = front_matter->scalars.find("description");
        it != front_matter->scalars.end())
      heading.description = it->second;
    if (const auto it = front_matter->scalars.find("title"); it != front_matter->scalars.end()) {
      heading.title = it->second;
      return heading;
    }
  }
  if (auto title = first_heading_title(front_matter_body(text))) {
    heading.title = std::move(*title);
  } else if (const auto name = final_name(project_dir)) {
    // A folder name need not be valid UTF-8, while the page is written as text, hence the lossy
    // conversion.
    heading.title = unicode::lossy_utf8(*name);
  } else {
    heading.title = "Projekt";
  }
  return heading;
}

// ---------------------------------------------------------------------------
// Queries

Result<std::vector<ObjectRow>> read_objects(SqliteConnection& db) {
  // Sorting by type gives deliverable, event, note, person, topic, which is not the page's order.
  // `build_page` regroups the active rows, but the archived section keeps this order.
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "SELECT rel_path, type, state, resource FROM files "
          "WHERE type IN ('note','topic','person','event','deliverable') ORDER BY type, rel_path"));
  std::vector<ObjectRow> rows;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(auto rel_path, statement.checked_text(0));
    MVL_ASSIGN_OR_RETURN(auto type, statement.checked_text(1));
    MVL_ASSIGN_OR_RETURN(auto state, statement.checked_optional_text(2));
    MVL_ASSIGN_OR_RETURN(auto resource, statement.checked_optional_text(3));
    rows.push_back(
        ObjectRow{std::move(rel_path), std::move(type), std::move(state), std::move(resource)});
  }
  return rows;
}

// Strong `belongs_to` links whose ends are not archived (a file without a
// row counts as not archived), by source path.
Result<std::vector<BelongsLink>> read_belongs_links(SqliteConnection& db) {
  // The left joins keep links whose ends have no `files` row. `COALESCE` matters because in SQL a
  // NULL state compared with 'archived' gives NULL, not true, and the link would be dropped.
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "SELECT e.src_rel_path, e.dst_rel_path FROM edges e "
          "LEFT JOIN files f_src ON f_src.rel_path = e.src_rel_path "
          "LEFT JOIN files f_dst ON f_dst.rel_path = e.dst_rel_path "
          "WHERE e.kind='belongs_to' AND e.strength='strong' AND e.dst_rel_path IS NOT NULL "
          "AND COALESCE(f_src.state,'') != 'archived' AND COALESCE(f_dst.state,'') != 'archived' "
          "ORDER BY e.src_rel_path"));
  std::vector<BelongsLink> links;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(auto src, statement.checked_text(0));
    MVL_ASSIGN_OR_RETURN(auto dst, statement.checked_text(1));
    links.push_back(BelongsLink{std::move(src), std::move(dst)});
  }
  return links;
}

// ---------------------------------------------------------------------------
// The page

bool is_archived(const ObjectRow& row) { return row.state == "archived"; }

// `groups` needs one entry per row of `kObjectKinds`, in the same order. Three notes and one
// person give "3 notatek / 1 osób"; with every group empty the result is empty.
std::string counts_line(const std::vector<std::vector<const ObjectRow*>>& groups) {
  std::string line;
  for (std::size_t k = 0; k < kObjectKinds.size(); ++k) {
    if (groups[k].empty()) continue;
    if (!line.empty()) line += " / ";
    line += fmt::format("{} {}", groups[k].size(), kObjectKinds[k].word);
  }
  return line;
}

void append_object_line(std::string& page, const fs::path& project_dir, const ObjectRow& row) {
  page += fmt::format("- [[{}]] {}", row.rel_path, doc_title(project_dir, row.rel_path));
  // A NULL and an empty resource are treated alike. The angle brackets let the Markdown link
  // target contain spaces.
  if (row.resource && !row.resource->empty())
    page += fmt::format(" → [resource](<{}>)", *row.resource);
  // Only a state other than "organized" is shown, so a row with state "draft" ends in " (draft)".
  if (row.state && *row.state != "organized") page += fmt::format(" ({})", *row.state);
  page += '\n';
}

std::string build_page(const fs::path& project_dir, const ProjectHeading& heading,
                       const std::vector<ObjectRow>& objects,
                       const std::vector<BelongsLink>& links) {
  std::string page = "---\ntype: index\nmervoline_managed: true\n---\n\n";
  page += fmt::format("# {} — mapa wiedzy\n\n", heading.title);
  if (!heading.description.empty()) page += fmt::format("{}\n\n", heading.description);

  // Active objects regrouped by kind (each group keeps the query's path
  // order); archived ones stay in the query's order.
  std::vector<std::vector<const ObjectRow*>> active(kObjectKinds.size());
  // Both groupings hold pointers into `objects`, so that vector must not change while the page is
  // built.
  std::vector<const ObjectRow*> archived;
  for (const auto& row : objects) {
    if (is_archived(row)) {
      archived.push_back(&row);
      continue;
    }
    for (std::size_t k = 0; k < kObjectKinds.size(); ++k) {
      if (row.type == kObjectKinds[k].kind) active[k].push_back(&row);
    }
  }

  // The counts cover active objects only. When all are archived the line is empty and its
  // paragraph is left out.
  const std::string counts = counts_line(active);
  if (!counts.empty()) page += counts + "\n\n";

  // This tests all objects, not just active ones, so a project with only archived objects still
  // gets its archived section. With no objects the page ends here, before the links.
  if (objects.empty()) {
    page += "Brak obiektów wiedzy.\n";
    return page;
  }

  for (std::size_t k = 0; k < kObjectKinds.size(); ++k) {
    if (active[k].empty()) continue;
    page += fmt::format("## {}\n\n", kObjectKinds[k].heading);
    for (const ObjectRow* row : active[k]) append_object_line(page, project_dir, *row);
    page += '\n';
  }

  if (!links.empty()) {
    page += "## Graf\n\n";
    for (const auto& link : links)
      page += fmt::format("- [[{}]] → należy do → [[{}]]\n", link.src, link.dst);
    page += '\n';
  }

  // Archived entries show only path and title; the section heading already tells their state.
  if (!archived.empty()) {
    page += "## Zarchiwizowane\n\n";
    for (const ObjectRow* row : archived)
      page += fmt::format("- [[{}]] {}\n", row->rel_path, doc_title(project_dir, row->rel_path));
    page += '\n';
  }
  return page;
}

}  // namespace

std::string doc_title(const fs::path& project_dir, std::string_view rel_path) {
  const std::string text =
      read_text_or_empty(project_dir, project_dir / fs::path(std::string(rel_path)));
  if (const auto front_matter = parse_front_matter(text)) {
    const auto it = front_matter->scalars.find("title");
    // An empty front matter title counts as missing and the search goes on to the heading.
    if (it != front_matter->scalars.end() && !it->second.empty()) return it->second;
  }
  if (auto title = first_heading_title(front_matter_body(text))) return std::move(*title);
  // For "notes/plan.md" without any title this gives "plan".
  if (const auto name = final_name(fs::path(std::string(rel_path)))) {
    if (const auto stem = file_stem_of(*name)) return unicode::lossy_utf8(*stem);
  }
  return std::string(rel_path);
}

Result<std::string> write_knowledge_map(SqliteConnection& db, const fs::path& project_dir) {
  const ProjectHeading heading = read_project_heading(project_dir);
  MVL_ASSIGN_OR_RETURN(auto objects, read_objects(db));
  MVL_ASSIGN_OR_RETURN(auto links, read_belongs_links(db));

  const fs::path path = project_dir / "index.md";
  // The page is complete before the write begins, so the existing `index.md` stays in place while
  // the documents are read.
  MVL_TRY(files::write_file(project_dir, path, build_page(project_dir, heading, objects, links)));
  return path_text(path);
}

}  // namespace mvl
