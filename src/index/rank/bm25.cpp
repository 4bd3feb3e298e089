// The auxiliary functions of keyword ranking (fts_rank.h): `mvl_rank`,
// scored row by row; `mvl_hits`, the hits of each phrase in a row for the
// ways that intersect terms; and `mvl_top`, the best k of a whole query,
// from the stored lists when they can answer (top_by_impacts.h), else by
// walking the phrases' rows (top_of_phrases.h).

#include "index/rank/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "index/rank/bm25.h"
#include "index/rank/cursor.h"
#include "index/rank/top_by_impacts.h"
#include "index/rank/top_of_phrases.h"

namespace mvl {
namespace {

using rank::BestRows;
using rank::QueryState;
using rank::score_of;

// Beyond this k every row is scored: the bound saves nothing then.
constexpr auto kMaxPrunedK = static_cast<std::int64_t>(kFtsRankMaxK);
// What a row that cannot reach the best k gets: above every real score.
constexpr double kPruned = 1.0;

void delete_state(void* state) { delete static_cast<QueryState*>(state); }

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
    state->idf[static_cast<std::size_t>(i)] = rank::idf_of(rows, hits);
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

// mvl_hits(chunks_fts) on each row of a query: the rowid and the hits of
// each phrase, as 64-bit integers in the machine's order. With a second
// argument that is not 0, one more field: the least number of tokens the
// row holds by where its hits lie (each column at least its last hit's
// offset and one, summed over the columns); with a third, the phrases
// before that one are left out.
void hits_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  const bool reach = argc > 0 && sqlite3_value_int(argv[0]) != 0;
  const int from = argc > 1 ? std::max(0, sqlite3_value_int(argv[1])) : 0;
  const int phrases = std::max(0, api->xPhraseCount(fts) - from);
  // Queries of a few phrases (all of the ranking's own) need no allocation.
  const std::size_t width = 1 + static_cast<std::size_t>(phrases) + (reach ? 1 : 0);
  std::int64_t few[16] = {};
  std::vector<std::int64_t> many;
  if (width > 16) many.assign(width, 0);
  std::int64_t* fields = width > 16 ? many.data() : few;
  // The last hit's offset and one in each column (two columns, more
  // counted together: a bound all the same).
  std::int64_t reached[3] = {0, 0, 0};
  fields[0] = api->xRowid(fts);
  for (int phrase = 0; phrase < phrases; ++phrase) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    const int rc = api->xPhraseFirst(fts, from + phrase, &iter, &column, &offset);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    while (column >= 0) {
      ++fields[1 + static_cast<std::size_t>(phrase)];
      auto& last = reached[std::min(column, 2)];
      last = std::max<std::int64_t>(last, offset + 1);
      api->xPhraseNext(fts, &iter, &column, &offset);
    }
  }
  if (reach) fields[width - 1] = reached[0] + reached[1] + reached[2];
  sqlite3_result_blob(ctx, fields, static_cast<int>(width * sizeof(std::int64_t)),
                      SQLITE_TRANSIENT);
}

// mvl_top(chunks_fts, k[, match]) on the first row of a query: the best k
// rows of the whole query as a blob of rowids, best first.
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
    bool served = false;
    if (k > 0 && argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
      const auto* match = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
      rc = rank::top_by_impacts(
          api, fts, static_cast<sqlite3*>(api->xUserData(fts)), state, rows, k,
          std::string_view(match, static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))), best,
          served);
      if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
      if (!served) {
        best = BestRows(static_cast<std::size_t>(k));
        std::fill(state.idf.begin(), state.idf.end(), 1.0);
      }
    }
    if (served) {
    } else if (k > 0 && state.phrases == 1) {
      // One phrase: its inverse document frequency scales every score
      // alike and is left at 1 (see mvl_rank).
      rc = rank::top_of_phrase(api, fts, state, columns, best);
    } else if (k > 0 && state.phrases > 1) {
      rc = rank::top_of_phrases(api, fts, static_cast<sqlite3*>(api->xUserData(fts)), state, rows,
                                columns, best);
    }
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    const std::string ids = best.blob();
    sqlite3_result_blob(ctx, ids.data(), static_cast<int>(ids.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_code(ctx, SQLITE_NOMEM);
  }
}

}  // namespace

Result<fts5_api*> fts5_api_of(SqliteConnection& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  if (api == nullptr || api->iVersion < 2) return Error{"FTS5 is not available"};
  return api;
}

Status register_fts_rank(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(fts5_api * api, fts5_api_of(db));
  int rc = api->xCreateFunction(api, kFtsRankFunction, nullptr, rank_function, nullptr);
  if (rc == SQLITE_OK)
    rc = api->xCreateFunction(api, kFtsTopFunction, db.handle(), top_function, nullptr);
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "mvl_hits", nullptr, hits_function, nullptr);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

}  // namespace mvl
