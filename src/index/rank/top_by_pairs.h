#pragma once
// The best k of two to four one-token terms, some of them frequent, by
// FTS5's intersection of each pair of terms: chosen first by
// `top_by_impacts` (a few shared rows for each one wanted), and again with
// room for more rows when the threshold walk found fewer than k rows.
//
// Reads: the rows that hold two terms or more, from one `mvl_hits` query
// per pair (FTS5's own intersection, which skips through both lists),
// each scored in full with its stored length; every other row holds one
// term and scores that term's share alone: a rare term's walked rows
// (`walked`), a frequent term's stored list, best first, while it can
// still enter.
//
// Promises: when `served`, `best` (empty on entry) holds the rows and the
// order of `ORDER BY bm25(chunks_fts) LIMIT k`. Not `served` once the rows
// shared by two frequent terms are more than `most_shared`, or when a
// term's list runs out before its rows can no longer enter.
#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"
#include "index/rank/term_impacts.h"

namespace mvl::rank {

int top_by_pairs(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                 const std::vector<std::optional<TermImpacts>>& stored,
                 const std::vector<std::vector<ListEntry>>& walked, std::size_t most_shared,
                 BestRows& best, bool& served);

}  // namespace mvl::rank
