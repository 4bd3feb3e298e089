#pragma once
// The best k of two to four one-token terms from the stored postings of
// the frequent terms (term_impacts.h): chosen first by `top_by_impacts` for
// three or four terms (reading only the heads of the lists, `first` rows a
// group), for two after the intersections and the threshold walk, when the
// postings and the row lengths are of the index's current state.
//
// Reads: each term's postings a part at a time (a rare term's walked rows,
// `walked`, encoded the same way; every term's parts cover the same
// rowids) into one slot per rowid of the part, which marks the tokens it
// holds and their hits, then the part's slots in rowid order: no merge
// row by row. Every row that holds two terms or more is scored in full
// with its stored length (unless its hits alone, in a row of one token,
// cannot beat the k-th best so far: its length is not read then); every
// other row holds one term and scores that term's share alone, taken best
// first from its stored list while it can still enter (the list whole once
// its heads run out, then from its postings).
//
// Promises: when `served`, `best` (empty on entry) holds the rows and the
// order of `ORDER BY bm25(chunks_fts) LIMIT k`. Not `served` when the
// stored data do not tell (a term without postings, rows that do not
// decode or are not as many as its stored count, a row without a length):
// the caller then takes another way.
#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"
#include "index/rank/term_impacts.h"

namespace mvl::rank {

int top_by_postings(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                    const std::vector<std::optional<TermImpacts>>& stored,
                    const std::vector<std::vector<ListEntry>>& walked, std::size_t first,
                    BestRows& best, bool& served);

}  // namespace mvl::rank
