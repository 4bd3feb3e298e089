#pragma once
// The best k by walking the rows of the query's phrases through FTS5's own
// iterator: the way for every query that the stored lists cannot answer
// (a phrase of several tokens, more than four terms, a k above the lists'
// depth, lists missing or of an older state of the index).
//
// Reads: each phrase's rows and hits (`xQueryPhrase`), and the stored
// length (`chunks_fts_docsize`) of only the rows, best bound first, whose
// bound can still beat the k-th best score: a row holds at least as many
// tokens as a phrase has hits in it, and each column at least its last
// hit's offset and one, and a longer row scores lower.
//
// Promises: `best` holds the rows and the order of `ORDER BY
// bm25(chunks_fts) LIMIT k` (for one phrase, whose inverse document
// frequency scales every score alike, with that left at 1).

#include <sqlite3.h>

#include <cstddef>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"

namespace mvl::rank {

// A query of one phrase: one walk over its rows, each scored in full only
// while its bound can still beat the k-th best. `state.idf` is 1.
int top_of_phrase(const Fts5ExtensionApi* api, Fts5Context* fts, QueryState& state,
                  std::size_t columns, BestRows& best);

// A query of several phrases: each phrase's rows walked (which gives its
// inverse document frequency, set in `state.idf`), merged by rowid, then
// scored best bound first while a bound can still enter.
int top_of_phrases(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                   sqlite3_int64 rows, std::size_t columns, BestRows& best);

}  // namespace mvl::rank
