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
// tries the stored impacts of frequent terms (`index/term_impacts.h`):
// when they are of the index's current state, a query of up to four
// one-token terms is answered from them. A query of three or four terms
// first tries the stored postings of its frequent terms (and the walked rows
// of the rare ones) when they are of this state too: each part of rowids is
// read in place into one slot per rowid, every row that holds two terms or
// more is scored in full with its stored length (unless its hits alone, in
// a row of one token, cannot beat the k-th best so far: its length is not
// read then), and every other row scores one term's share alone and comes
// from that term's stored list, best first (of which only the first rows
// of each group are read, the whole list once those run out); postings
// that are missing, damaged or short of a term's rows leave it to the ways
// below. Otherwise, the rows of the rare terms (those
// without stored impacts) are scored in full, the other terms' hits in them
// from FTS5's intersection with each (the helper function `mvl_hits`).
// For the rows of the frequent terms, in this order until one decides:
// FTS5's intersection of each pair, given up once the rows that hold two
// frequent terms are more than a few per row wanted (every other row holds
// one term and is taken from its stored list); a threshold algorithm, which
// takes the stored rows best share first, from the list whose next row may
// score most, scores each in full (the other terms' hits from their stored
// lists where those tell, else from their stored postings when those are
// current, else counted in the row's text) and stops once
// the k-th best beats the most a row not taken can score (the sum of what
// each list's next row may score; once the lists are used up, the most a
// row past every list's stored rows can score), so that its cost follows
// the depth of the answer in the lists, not the number of rows of the
// terms; the intersections again with room for more rows (only when the
// threshold algorithm found fewer than k rows); for a query of two terms,
// the stored postings as above (when they are current); and last a walk of the
// rows that hold all the terms of one of the least sets whose best shares
// together can reach the k-th best that the threshold algorithm found
// (FTS5's own intersections), looking up the stored length only of rows
// that can still enter with as many tokens as their hits' offsets tell. A
// frequent term that can enter alone is walked only where it shares a row
// with another term; its other rows come from its stored list, and when
// that runs out first, its rows are walked too. The answer is the same
// either way.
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
