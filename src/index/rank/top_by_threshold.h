#pragma once
// The best k of two to four one-token terms, some of them frequent, by a
// threshold algorithm over the stored lists (term_impacts.h): chosen by
// `top_by_impacts` after the pairs' intersections gave up, when the lists
// are of the index's current state.
//
// Reads: every row of the rare terms (walked, `walked`) with the other
// terms' hits in them from FTS5's intersection with each (`mvl_hits`);
// then the frequent terms' stored rows, best share first, from the list
// whose next row may score most. Each row taken is scored in full: the
// other terms' hits from their stored lists where those tell, else from
// their stored postings (`by_postings`, when those are current), else
// counted in the row's text as the table's tokenizer splits it.
//
// Promises: when `served`, `best` holds the rows and the order of `ORDER
// BY bm25(chunks_fts) LIMIT k`: it stops once the k-th best beats the most
// a row not taken can score (the sum of what each list's next row may
// score; once the lists are used up, the most a row past every list's
// stored rows can score), so its cost follows the depth of the answer in
// the lists. Not `served` when rows that were not stored may enter, or when
// it would count the hits in more rows' texts than a walk costs
// (`kImpactMaxLookups`, or 8 per row wanted); `best` is then partial, of
// real scores.
#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"
#include "index/rank/term_impacts.h"

namespace mvl::rank {

int top_by_threshold(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                     const std::vector<std::string>& phrase_tokens,
                     const std::vector<std::optional<TermImpacts>>& stored,
                     const std::vector<std::vector<ListEntry>>& walked, bool by_postings,
                     BestRows& best, bool& served);

}  // namespace mvl::rank
