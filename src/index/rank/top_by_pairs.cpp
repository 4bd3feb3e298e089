#include "index/rank/top_by_pairs.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/rank/stored_rows.h"
#include "index/search.h"

namespace mvl::rank {

// The pairs' walk of top_by_impacts (see there), from an empty `best`;
// not `served` once the rows holding two terms are more than `most_shared`.
int top_by_pairs(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                 const std::vector<std::optional<TermImpacts>>& stored,
                 const std::vector<std::vector<ListEntry>>& walked, std::size_t most_shared,
                 BestRows& best, bool& served) {
  served = false;
  const std::size_t phrases = phrase_tokens.size();
  int rc = SQLITE_OK;
  // The rows that hold two phrases or more, from one query per pair
  // (FTS5's own intersection, which skips through both lists), scored in
  // full; too many of them and the walk is cheaper.
  std::unordered_map<sqlite3_int64, std::vector<double>> several;
  std::size_t frequent_shared = 0;
  sqlite3_stmt* pair = nullptr;
  rc = sqlite3_prepare_v2(db,
                          "SELECT mvl_hits(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?1",
                          -1, &pair, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    for (std::size_t j = i + 1; rc == SQLITE_OK && j < phrases; ++j) {
      const std::string both =
          quote_fts_term(phrase_tokens[i]) + " AND " + quote_fts_term(phrase_tokens[j]);
      sqlite3_reset(pair);
      sqlite3_bind_text(pair, 1, both.data(), static_cast<int>(both.size()), SQLITE_TRANSIENT);
      // Only rows shared by two frequent terms count: a rare term has few.
      bool too_many = false;
      const bool both_frequent = stored[i] && stored[j];
      rc = each_hits_row(pair, 3, [&](const std::vector<std::int64_t>& fields) {
        auto [at, added] = several.try_emplace(fields[0]);
        if (added) {
          frequent_shared += both_frequent ? 1 : 0;
          too_many = frequent_shared > most_shared;
          at->second.assign(phrases, 0.0);
        }
        at->second[i] = static_cast<double>(fields[1]);
        at->second[j] = static_cast<double>(fields[2]);
        return !too_many;
      });
      if (rc == SQLITE_OK && too_many) {
        sqlite3_finalize(pair);
        return SQLITE_OK;
      }
    }
  }
  sqlite3_finalize(pair);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* sizes = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT sz FROM chunks_fts_docsize WHERE id=?1", -1, &sizes, nullptr);
  for (auto at = several.begin(); rc == SQLITE_OK && at != several.end(); ++at) {
    double tokens = 0;
    rc = stored_row_tokens(sizes, at->first, tokens);
    std::copy(at->second.begin(), at->second.end(), state.freq.begin());
    if (rc == SQLITE_OK) best.offer(score_of(state, tokens), at->first);
  }
  sqlite3_finalize(sizes);
  if (rc != SQLITE_OK) return rc;

  // Every other row holds one phrase only and scores that phrase's share:
  // each phrase's rows best first, while they can still enter.
  for (std::size_t i = 0; i < phrases; ++i) {
    if (!stored[i]) {
      for (const ListEntry& entry : walked[i]) {
        if (several.count(entry.rowid) == 0) best.offer(entry.score, entry.rowid);
      }
      continue;
    }
    PhraseList list(stored[i]->groups, state.idf[i], state.avgdl);
    while (list.bound() > 0.0 &&
           (!best.full() ||
            ahead(list.first(), ListEntry{best.worst(), best.worst_rowid(), 0.0, 0.0}))) {
      if (!list.can_advance()) return SQLITE_OK;
      const ListEntry entry = list.next();
      if (several.count(entry.rowid) == 0) best.offer(entry.score, entry.rowid);
    }
  }
  served = true;
  return rc;
}

}  // namespace mvl::rank
