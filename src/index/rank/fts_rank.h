#pragma once
// The ranking function of keyword search: FTS5's bm25, computed only for
// the rows that can still reach the best k.
//
// `register_fts_rank(db)` adds the FTS5 auxiliary function
//
//   mvl_rank(chunks_fts, k)
//
// to one connection. For a row that it scores, its value is the value that
// `bm25(chunks_fts)` gives (the same terms, in the same order of
// operations: k1 = 1.2, b = 0.75, every column of weight 1), except that a
// query of one phrase leaves out the phrase's inverse document frequency (a
// positive factor common to all rows, which costs a walk over every
// matching row to count them); so `ORDER BY mvl_rank(chunks_fts, k) LIMIT k`
// returns the rows, and the order, of `ORDER BY bm25(chunks_fts) LIMIT k`.
// What makes it cheaper: a
// row's bm25 needs its length in tokens, one b-tree look-up per row, which
// for a common word (tens of thousands of matching rows) is most of the
// query's time. Since a row holds at least as many tokens as a phrase has
// hits in it, the phrase counts alone bound the row's score from above;
// once k rows are scored, a row whose bound cannot beat the k-th best so
// far is not looked up and gets +1.0, which sorts after every real score
// (those are never above 0). The function must be used with the same k as
// the statement's LIMIT and in its ORDER BY (it keeps the k best scores of
// one query); a k of 0 or above `kFtsRankMaxK` scores every row.
//
// It also adds
//
//   mvl_top(chunks_fts, k)
//
// which, called on the first row of `SELECT mvl_top(chunks_fts, k) FROM
// chunks_fts WHERE chunks_fts MATCH ? LIMIT 1`, answers the best k rows of
// the whole query at once, as a blob of their rowids (8 bytes each,
// little-endian), best first: the rows and the order of `ORDER BY
// bm25(chunks_fts) LIMIT k` (equal scores in rowid order). It walks each
// phrase's rows through FTS5's own iterator, without a statement step per
// row, counts their hits, and looks up the stored length (the table
// `chunks_fts_docsize`) only of the rows, best bound first, whose bound
// can still beat the k-th best score. A k of 0 answers an empty blob.
//
// Given the statement's match expression as a third argument, as
// `fts_match_query` writes it (`mvl_top(chunks_fts, k, ?1)`), it first
// tries the stored impacts of frequent terms (`index/rank/term_impacts.h`):
// when they are of the index's current state, a query of up to four
// one-token terms is answered from them by the first of several ways that
// can answer exactly (`index/rank/top_by_impacts.h` says which, in what
// order; each way's header says what it reads and when it gives up); the
// answer is the same either way.
//
// Only for the connection's own thread, like the connection.

#include <cstdint>

#include "core/result.h"
#include "sqlite/sqlite.h"

struct fts5_api;

namespace mvl {

// The name the function is registered under.
inline constexpr const char* kFtsRankFunction = "mvl_rank";
inline constexpr const char* kFtsTopFunction = "mvl_top";
// Above this k, `mvl_rank` scores every row and `mvl_top` is not meant to be used.
inline constexpr std::uint64_t kFtsRankMaxK = 100000;

// Registers the function; an FTS5 that cannot be reached is SQLite's error.
Status register_fts_rank(SqliteConnection& db);

// The connection's FTS5 interface (version 2 or later), for registering
// auxiliary functions; SQLite's error, or "FTS5 is not available".
Result<fts5_api*> fts5_api_of(SqliteConnection& db);

}  // namespace mvl
