#include "index/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace mvl {
namespace {

// bm25's constants, as FTS5 has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Beyond this k every row is scored: the bound saves nothing then.
constexpr auto kMaxPrunedK = static_cast<std::int64_t>(kFtsRankMaxK);
// What a row that cannot reach the best k gets: above every real score.
constexpr double kPruned = 1.0;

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

void delete_state(void* state) { delete static_cast<QueryState*>(state); }

// bm25's inverse document frequency of a phrase found in `hits` of `rows` rows.
double idf_of(sqlite3_int64 rows, sqlite3_int64 hits) {
  const double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// bm25's per-query figures, as FTS5 computes them: the average row length
// in tokens, and each phrase's inverse document frequency.
int make_state(const Fts5ExtensionApi* api, Fts5Context* fts, std::int64_t k, QueryState*& out) {
  auto* state = new (std::nothrow) QueryState;
  if (state == nullptr) return SQLITE_NOMEM;
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) {
    state->phrases = api->xPhraseCount(fts);
    state->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    state->idf.resize(static_cast<std::size_t>(state->phrases));
    state->freq.resize(static_cast<std::size_t>(state->phrases));
    state->reach.resize(static_cast<std::size_t>(std::max(0, api->xColumnCount(fts))));
    state->k = k > 0 && k <= kMaxPrunedK ? static_cast<std::size_t>(k) : 0;
  }
  // With one phrase the inverse document frequency only scales every
  // row's score by the same positive factor, which leaves their order as it
  // is: counting the phrase's rows (a walk over all of them) is left out.
  if (rc == SQLITE_OK && state->phrases == 1) {
    state->idf[0] = 1.0;
    state->phrases_counted = false;
  }
  for (int i = 0; rc == SQLITE_OK && state->phrases_counted && i < state->phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, [](const Fts5ExtensionApi*, Fts5Context*, void* count) {
      ++*static_cast<sqlite3_int64*>(count);
      return SQLITE_OK;
    });
    state->idf[static_cast<std::size_t>(i)] = idf_of(rows, hits);
  }
  if (rc != SQLITE_OK) {
    delete state;
    return rc;
  }
  // On failure xSetAuxdata deletes the state itself.
  rc = api->xSetAuxdata(fts, state, delete_state);
  if (rc != SQLITE_OK) return rc;
  out = state;
  return SQLITE_OK;
}

// The row's score over its phrase counts in `state.freq`, for a row of `d`
// tokens, in bm25's order of operations (positive: higher is better).
double score_of(const QueryState& state, double d) {
  double score = 0.0;
  for (int i = 0; i < state.phrases; ++i) {
    const double f = state.freq[static_cast<std::size_t>(i)];
    score += state.idf[static_cast<std::size_t>(i)] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / state.avgdl)));
  }
  return score;
}

void rank_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  auto* state = static_cast<QueryState*>(api->xGetAuxdata(fts, 0));
  if (state == nullptr) {
    const std::int64_t k = argc > 0 ? sqlite3_value_int64(argv[0]) : 0;
    if (const int rc = make_state(api, fts, k, state); rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }

  std::fill(state->freq.begin(), state->freq.end(), 0.0);
  std::fill(state->reach.begin(), state->reach.end(), 0);
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) {
      state->freq[static_cast<std::size_t>(phrase)] += 1.0;
      if (column >= 0 && static_cast<std::size_t>(column) < state->reach.size()) {
        auto& reach = state->reach[static_cast<std::size_t>(column)];
        reach = std::max(reach, offset + 1);
      }
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }

  if (state->k > 0 && state->best.size() == state->k) {
    // A row holds at least as many tokens as any phrase has hits in it, and
    // each column at least as many as its last hit's offset and one; a
    // longer row scores lower.
    double least_tokens = 1.0;
    for (double f : state->freq) least_tokens = std::max(least_tokens, f);
    double reached = 0;
    for (int reach : state->reach) reached += reach;
    least_tokens = std::max(least_tokens, reached);
    const double bound = score_of(*state, least_tokens);
    if (bound * (1.0 + 1e-9) < state->best.top()) {
      sqlite3_result_double(ctx, kPruned);
      return;
    }
  }

  int tokens = 0;
  rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  const double score = score_of(*state, static_cast<double>(tokens));
  if (state->k > 0) {
    if (state->best.size() < state->k) {
      state->best.push(score);
    } else if (score > state->best.top()) {
      state->best.pop();
      state->best.push(score);
    }
  }
  sqlite3_result_double(ctx, -1.0 * score);
}

// ---------------------------------------------------------------------------
// The best k of a whole query at once

// The best so far, (score, rowid), kept as a heap with the worst on top: a
// lower score, or on equal scores the larger rowid (the order of `ORDER BY
// bm25(...)`, which keeps rows of equal score in rowid order).
class BestRows {
 public:
  explicit BestRows(std::size_t wanted) : wanted_(wanted) { rows_.reserve(wanted); }

  bool full() const { return rows_.size() == wanted_; }
  // The score a row must beat once full.
  double worst() const { return rows_.front().first; }
  // Whether a row whose score is at most `bound` cannot enter.
  bool shuts_out(double bound) const { return full() && bound * (1.0 + 1e-9) < worst(); }

  void offer(double score, sqlite3_int64 rowid) {
    const std::pair<double, sqlite3_int64> entry{score, rowid};
    if (rows_.size() < wanted_) {
      rows_.push_back(entry);
      std::push_heap(rows_.begin(), rows_.end(), better);
    } else if (better(entry, rows_.front())) {
      std::pop_heap(rows_.begin(), rows_.end(), better);
      rows_.back() = entry;
      std::push_heap(rows_.begin(), rows_.end(), better);
    }
  }

  // The rowids, best first, as 8-byte little-endian integers.
  std::string blob() {
    std::sort_heap(rows_.begin(), rows_.end(), better);
    std::string ids;
    ids.reserve(rows_.size() * 8);
    for (const auto& [score, rowid] : rows_) {
      for (int shift = 0; shift < 64; shift += 8) ids.push_back(static_cast<char>((rowid >> shift) & 0xff));
    }
    return ids;
  }

 private:
  static bool better(const std::pair<double, sqlite3_int64>& a, const std::pair<double, sqlite3_int64>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  }
  std::size_t wanted_;
  std::vector<std::pair<double, sqlite3_int64>> rows_;
};

// The hits of phrase 0 of a phrase query's current row: their number, and
// the least number of tokens the row can hold (each column at least its
// last hit's offset and one).
int phrase_hits(const Fts5ExtensionApi* api, Fts5Context* fts, double& hits, std::vector<int>& reach) {
  hits = 0;
  std::fill(reach.begin(), reach.end(), 0);
  Fts5PhraseIter iter;
  int column = 0, offset = 0;
  const int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  while (column >= 0) {
    hits += 1.0;
    if (static_cast<std::size_t>(column) < reach.size()) {
      reach[static_cast<std::size_t>(column)] = std::max(reach[static_cast<std::size_t>(column)], offset + 1);
    }
    api->xPhraseNext(fts, &iter, &column, &offset);
  }
  return SQLITE_OK;
}

double least_tokens(const std::vector<double>& freq, const std::vector<int>& reach) {
  double least = 1.0;
  for (double f : freq) least = std::max(least, f);
  double reached = 0;
  for (int r : reach) reached += r;
  return std::max(least, reached);
}

// A query of one phrase: one walk over its rows, each scored in full only
// while its bound can still beat the k-th best.
struct SingleWalk {
  QueryState* state;
  BestRows* best;
  std::vector<int> reach;
  sqlite3_int64 rows = 0;
};

int single_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto& walk = *static_cast<SingleWalk*>(data);
  ++walk.rows;
  int rc = phrase_hits(api, fts, walk.state->freq[0], walk.reach);
  if (rc != SQLITE_OK) return rc;
  if (walk.best->shuts_out(score_of(*walk.state, least_tokens(walk.state->freq, walk.reach)))) return SQLITE_OK;
  int tokens = 0;
  rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  walk.best->offer(score_of(*walk.state, static_cast<double>(tokens)), api->xRowid(fts));
  return SQLITE_OK;
}

// A query of several phrases: each phrase's rows with their hits, merged
// by rowid afterwards (each walk comes in rowid order).
struct PhraseWalk {
  std::vector<sqlite3_int64> rowids;
  std::vector<double> freq;
  std::vector<int> reach;  // `columns` per row
  std::vector<int> row_reach;
};

int phrase_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto& walk = *static_cast<PhraseWalk*>(data);
  double hits = 0;
  const int rc = phrase_hits(api, fts, hits, walk.row_reach);
  if (rc != SQLITE_OK) return rc;
  walk.rowids.push_back(api->xRowid(fts));
  walk.freq.push_back(hits);
  walk.reach.insert(walk.reach.end(), walk.row_reach.begin(), walk.row_reach.end());
  return SQLITE_OK;
}

// The row's length in tokens, all columns, from the table's stored sizes:
// one varint per column.
int stored_row_tokens(sqlite3_stmt* sizes, sqlite3_int64 rowid, double& tokens) {
  sqlite3_reset(sizes);
  sqlite3_bind_int64(sizes, 1, rowid);
  const int rc = sqlite3_step(sizes);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
  const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(sizes, 0));
  const int n = sqlite3_column_bytes(sizes, 0);
  std::int64_t total = 0, value = 0;
  for (int i = 0; i < n; ++i) {
    value = (value << 7) | (blob[i] & 0x7f);
    if ((blob[i] & 0x80) == 0) {
      total += value;
      value = 0;
    }
  }
  tokens = static_cast<double>(total);
  return SQLITE_OK;
}

int top_of_phrases(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                   sqlite3_int64 rows, std::size_t columns, BestRows& best) {
  std::vector<PhraseWalk> walks(static_cast<std::size_t>(state.phrases));
  for (std::size_t i = 0; i < walks.size(); ++i) {
    walks[i].row_reach.assign(columns, 0);
    const int rc = api->xQueryPhrase(fts, static_cast<int>(i), &walks[i], phrase_row);
    if (rc != SQLITE_OK) return rc;
    state.idf[i] = idf_of(rows, static_cast<sqlite3_int64>(walks[i].rowids.size()));
  }

  // The merged rows: rowid, hits per phrase, least tokens, and their bound.
  const std::size_t phrases = walks.size();
  std::vector<sqlite3_int64> rowids;
  std::vector<double> freq;  // `phrases` per row
  std::vector<std::pair<double, std::size_t>> bounds;
  std::vector<std::size_t> at(phrases, 0);
  std::vector<int> reach(columns, 0);
  while (true) {
    sqlite3_int64 next = 0;
    bool any = false;
    for (std::size_t i = 0; i < phrases; ++i) {
      if (at[i] < walks[i].rowids.size() && (!any || walks[i].rowids[at[i]] < next)) {
        next = walks[i].rowids[at[i]];
        any = true;
      }
    }
    if (!any) break;
    std::fill(reach.begin(), reach.end(), 0);
    for (std::size_t i = 0; i < phrases; ++i) {
      double f = 0;
      if (at[i] < walks[i].rowids.size() && walks[i].rowids[at[i]] == next) {
        f = walks[i].freq[at[i]];
        for (std::size_t c = 0; c < columns; ++c) reach[c] = std::max(reach[c], walks[i].reach[at[i] * columns + c]);
        ++at[i];
      }
      state.freq[i] = f;
    }
    bounds.emplace_back(score_of(state, least_tokens(state.freq, reach)), rowids.size());
    rowids.push_back(next);
    freq.insert(freq.end(), state.freq.begin(), state.freq.end());
  }
  walks.clear();

  // Best bound first; each row is scored in full while its bound can still
  // beat the k-th best score.
  std::make_heap(bounds.begin(), bounds.end());
  sqlite3_stmt* sizes = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT sz FROM chunks_fts_docsize WHERE id=?1", -1, &sizes, nullptr);
  while (rc == SQLITE_OK && !bounds.empty()) {
    std::pop_heap(bounds.begin(), bounds.end());
    const auto [bound, r] = bounds.back();
    bounds.pop_back();
    if (best.shuts_out(bound)) break;
    double tokens = 0;
    rc = stored_row_tokens(sizes, rowids[r], tokens);
    if (rc != SQLITE_OK) break;
    std::copy(freq.begin() + static_cast<std::ptrdiff_t>(r * phrases),
              freq.begin() + static_cast<std::ptrdiff_t>((r + 1) * phrases), state.freq.begin());
    best.offer(score_of(state, tokens), rowids[r]);
  }
  sqlite3_finalize(sizes);
  return rc;
}

void top_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                  sqlite3_value** argv) {
  const std::int64_t k = argc > 0 ? sqlite3_value_int64(argv[0]) : 0;
  try {
    QueryState state;
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    state.phrases = api->xPhraseCount(fts);
    state.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    state.idf.assign(static_cast<std::size_t>(state.phrases), 1.0);
    state.freq.assign(static_cast<std::size_t>(state.phrases), 0.0);
    const auto columns = static_cast<std::size_t>(std::max(0, api->xColumnCount(fts)));
    BestRows best(static_cast<std::size_t>(std::max<std::int64_t>(0, k)));
    if (k > 0 && state.phrases == 1) {
      // One phrase: its inverse document frequency scales every score
      // alike and is left at 1 (see mvl_rank).
      SingleWalk walk{&state, &best, std::vector<int>(columns, 0)};
      rc = api->xQueryPhrase(fts, 0, &walk, single_row);
    } else if (k > 0 && state.phrases > 1) {
      rc = top_of_phrases(api, fts, static_cast<sqlite3*>(api->xUserData(fts)), state, rows, columns, best);
    }
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    const std::string ids = best.blob();
    sqlite3_result_blob(ctx, ids.data(), static_cast<int>(ids.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_code(ctx, SQLITE_NOMEM);
  }
}

}  // namespace

Status register_fts_rank(SqliteConnection& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) return Error{sql_error_to_string(db.handle(), rc)};
  if (api == nullptr || api->iVersion < 2) return Error{"FTS5 is not available"};
  rc = api->xCreateFunction(api, kFtsRankFunction, nullptr, rank_function, nullptr);
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, kFtsTopFunction, db.handle(), top_function, nullptr);
  if (rc != SQLITE_OK) return Error{sql_error_to_string(db.handle(), rc)};
  return ok_status();
}

}  // namespace mvl
