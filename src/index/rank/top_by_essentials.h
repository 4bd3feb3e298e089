#pragma once
// The best k of two to four one-token terms by a walk of only the rows
// that can enter: the last resort of `top_by_impacts`, when neither the
// intersections, the threshold walk nor the stored postings could answer.
//
// Reads: the least sets of terms whose best shares together can reach
// `reached` (a score the k-th best reaches at least, from the threshold
// walk; 0 when it found fewer than k rows): a row that holds all the terms
// of none of them cannot enter. It walks those rows (FTS5's own
// intersections, in one `mvl_hits` query that also gives every term's hits
// and the least length their offsets tell) and looks up the stored length
// only of the rows whose bound can still enter. With `list_singles`, a
// stored term that can enter alone is walked only where it shares a row
// with another term; its other rows come from its stored list.
//
// Promises: when `served`, `best` (empty on entry) holds the rows and the
// order of `ORDER BY bm25(chunks_fts) LIMIT k`. Without `list_singles` it
// always serves; with it, not when that list runs out first (rows that
// were not stored may enter).
#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"
#include "index/rank/term_impacts.h"

namespace mvl::rank {

int top_by_essentials(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                      const std::vector<std::optional<TermImpacts>>& stored,
                      const std::vector<std::vector<ListEntry>>& walked, double reached,
                      bool list_singles, BestRows& best, bool& served);

}  // namespace mvl::rank
