#pragma once
// Link edges: the graph of links between the documents of one project, in
// the table `edges` of its index database.
//
// One row per link (src_rel_path, kind, dst_rel_path, raw_target, strength):
//
//   front matter `belongs_to` (a scalar)      belongs_to  strong
//   front matter `related_to` (list, else
//     its scalar as a one-item list)          related_to  strong
//   wiki links of the body ([[target|alias]]) related_to  weak
//
// Front-matter values lose one pair of surrounding "[[" "]]"; a body link's
// target is its text up to the first "|", trimmed, each distinct target once
// in the order of its first occurrence. `dst_rel_path` is the resolved
// file's path relative to the project folder with "/", NULL when the target
// names no file, so unresolved links stay visible through `raw_target`.
// Edges go in this order: belongs_to, front-matter related_to, body links;
// nothing is merged across the three sources.
//
// `write_file_edges` runs inside the caller's transaction (per-file
// ingestion, ingest.h): a failure leaves the partial rewrite for the
// caller to roll back. Edges of other files pointing at the file stay.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "index/link_resolver.h"
#include "sqlite/sqlite.h"
#include "workspace/convention.h"

namespace mvl {

// A list holding one copy of `text` (a scalar `related_to`).
std::vector<std::string> single_string_vec(std::string_view text);

// The distinct, non-empty wiki-link targets of a body in the order of
// their first occurrence. A link runs from "[[" to the first "]]" after it
// (links do not nest); an unclosed "[[" gives nothing.
std::vector<std::string> body_link_targets(std::string_view body);

// Rewrites every outgoing edge of `rel_path` from the document text (the
// extracted text that was chunked) and its front matter, resolving targets
// in `project` as `resolve_wiki_link` does (with a resolver of its own).
Status write_file_edges(SqliteConnection& db, const std::filesystem::path& project,
                        std::string_view rel_path, std::string_view text,
                        const std::optional<FrontMatter>& front_matter);

// The same with a resolver that a whole pass shares.
Status write_file_edges(SqliteConnection& db, ProjectLinkResolver& links, std::string_view rel_path,
                        std::string_view text, const std::optional<FrontMatter>& front_matter);

// `write_file_edges` for a file known to have no edges yet (a pass into an
// empty index): the rows are only inserted, nothing is looked up first.
Status insert_file_edges(SqliteConnection& db, ProjectLinkResolver& links,
                         std::string_view rel_path, std::string_view text,
                         const std::optional<FrontMatter>& front_matter);

}  // namespace mvl
