#include "index/rank/top_of_phrases.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "index/rank/stored_rows.h"

namespace mvl::rank {
namespace {

// The hits of phrase 0 of a phrase query's current row: their number, and
// the least number of tokens the row can hold (each column at least its
// last hit's offset and one).
int phrase_hits(const Fts5ExtensionApi* api, Fts5Context* fts, double& hits,
                std::vector<int>& reach) {
  hits = 0;
  std::fill(reach.begin(), reach.end(), 0);
  Fts5PhraseIter iter;
  int column = 0, offset = 0;
  const int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  while (column >= 0) {
    hits += 1.0;
    if (static_cast<std::size_t>(column) < reach.size()) {
      reach[static_cast<std::size_t>(column)] =
          std::max(reach[static_cast<std::size_t>(column)], offset + 1);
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
  if (walk.best->shuts_out(score_of(*walk.state, least_tokens(walk.state->freq, walk.reach))))
    return SQLITE_OK;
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

}  // namespace

int top_of_phrase(const Fts5ExtensionApi* api, Fts5Context* fts, QueryState& state,
                  std::size_t columns, BestRows& best) {
  SingleWalk walk{&state, &best, std::vector<int>(columns, 0)};
  return api->xQueryPhrase(fts, 0, &walk, single_row);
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
        for (std::size_t c = 0; c < columns; ++c)
          reach[c] = std::max(reach[c], walks[i].reach[at[i] * columns + c]);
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
  int rc =
      sqlite3_prepare_v2(db, "SELECT sz FROM chunks_fts_docsize WHERE id=?1", -1, &sizes, nullptr);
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

}  // namespace mvl::rank
