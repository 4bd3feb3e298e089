#pragma once
// The choice of a way to find the best k from the stored lists of frequent
// terms (term_impacts.h), for `mvl_top` given its match expression.
//
// Chosen when the query is of one-token terms (quoted terms joined by " OR
// ", as `fts_match_query` writes them), at least one of them with stored
// lists, and the lists are of the index's current state with at least k
// rows a group. One term: a merge of its groups (cursor.h). Two to four:
// the stored postings first for three or four terms (top_by_postings.h,
// reading the heads of the lists); then the pairs' intersections given up
// early (top_by_pairs.h), the threshold walk (top_by_threshold.h), the
// intersections with room for more rows; for two terms the stored
// postings; last the walk of the rows that hold enough terms
// (top_by_essentials.h), with a term that can enter alone taken from its
// list, then without. The first that can answer exactly does.
//
// Promises: when `served`, `best` holds the rows and the order of `ORDER BY
// bm25(chunks_fts) LIMIT k`, and `state.idf` the terms' bm25 idf. Not
// `served` when none of them can answer exactly; the caller then walks the
// rows (top_of_phrases.h), from an empty `best` and an idf of 1.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"

namespace mvl::rank {

int top_by_impacts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                   sqlite3_int64 rows, std::int64_t k, std::string_view match, BestRows& best,
                   bool& served);

}  // namespace mvl::rank
