#pragma once
// The query state of keyword ranking and bm25 itself, in FTS5's order of
// operations (k1 = 1.2, b = 0.75, every column of weight 1): what every way
// of finding the best k scores a row with, so that each gives exactly the
// scores, and so the order, of `ORDER BY bm25(chunks_fts)`. Scores here
// are positive (higher is better); bm25() gives them negated.
//
// The auxiliary functions themselves (`mvl_rank`, `mvl_top`, `mvl_hits`)
// are in bm25.cpp; the ways of finding the best k in top_*.h.

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <queue>
#include <vector>

namespace mvl::rank {

// bm25's constants, as FTS5 has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query's rows share: bm25's figures of the whole query, and the
// best scores so far (positive, the smallest on top).
struct QueryState {
  int phrases = 0;
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;  // per phrase, of the current row
  std::vector<int> reach;    // per column, of the current row: last hit's offset + 1
  std::size_t k = 0;
  bool phrases_counted = true;  // the idf are bm25's, not a common factor
  std::priority_queue<double, std::vector<double>, std::greater<>> best;
};

// bm25's inverse document frequency of a phrase found in `hits` of `rows` rows.
inline double idf_of(sqlite3_int64 rows, sqlite3_int64 hits) {
  const double idf =
      std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// The row's score over its phrase counts in `state.freq`, for a row of `d`
// tokens, in bm25's order of operations (positive: higher is better).
inline double score_of(const QueryState& state, double d) {
  double score = 0.0;
  for (int i = 0; i < state.phrases; ++i) {
    const double f = state.freq[static_cast<std::size_t>(i)];
    score += state.idf[static_cast<std::size_t>(i)] *
             ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / state.avgdl)));
  }
  return score;
}

// One phrase's share of a row's score, as `score_of` adds it up.
inline double share_of(double idf, double f, double d, double avgdl) {
  return idf * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / avgdl)));
}

}  // namespace mvl::rank
