#include "index/rank/top_by_impacts.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "index/rank/stored_rows.h"
#include "index/rank/top_by_essentials.h"
#include "index/rank/top_by_pairs.h"
#include "index/rank/top_by_postings.h"
#include "index/rank/top_by_threshold.h"

namespace mvl::rank {
namespace {

// Queries of more phrases are walked; the pairs' intersections give up once
// they hold more rows than this shared by two frequent terms: a walk costs
// less then.
constexpr std::size_t kImpactMaxPhrases = 4;
constexpr std::int64_t kImpactMaxShared = 4096;

// The terms of a match expression as `fts_match_query` writes it: quoted
// terms (quotes doubled inside) joined by " OR ". Anything else: false.
bool match_terms(std::string_view match, std::vector<std::string>& terms) {
  std::size_t at = 0;
  while (true) {
    if (at >= match.size() || match[at] != '"') return false;
    std::string term;
    for (++at;; ++at) {
      if (at >= match.size()) return false;
      if (match[at] == '"') {
        if (at + 1 < match.size() && match[at + 1] == '"') {
          term.push_back('"');
          ++at;
          continue;
        }
        ++at;
        break;
      }
      term.push_back(match[at]);
    }
    terms.push_back(std::move(term));
    if (at == match.size()) return true;
    if (match.substr(at, 4) != " OR ") return false;
    at += 4;
  }
}

// The tokens the table's tokenizer makes of `text`.
int tokens_of(const Fts5ExtensionApi* api, Fts5Context* fts, std::string_view text,
              std::vector<std::string>& out) {
  return api->xTokenize(fts, text.data(), static_cast<int>(text.size()), &out,
                        [](void* tokens, int, const char* token, int size, int, int) {
                          static_cast<std::vector<std::string>*>(tokens)->emplace_back(
                              token, static_cast<std::size_t>(size));
                          return SQLITE_OK;
                        });
}

// The stored impacts of the current state, when they serve `k`: the meta
// key names a depth of at least k and the stamp of this very state
// (given back in `stamp`).
bool impacts_current(sqlite3* db, std::int64_t k, std::string& stamp_of) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key=?1", -1, &statement, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(statement, 1, kImpactMetaKey, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_TEXT) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  }
  sqlite3_finalize(statement);
  const std::size_t first = value.find(' ');
  const std::size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
  if (second == std::string::npos || value.substr(0, first) != kImpactFormat) return false;
  const std::int64_t depth = std::atoll(value.substr(first + 1, second - first - 1).c_str());
  if (depth < k) return false;
  auto stamp = fts_state_stamp(db);
  if (!stamp.ok() || value != impact_meta_value(static_cast<std::size_t>(depth), *stamp))
    return false;
  stamp_of = std::move(stamp).value();
  return true;
}

// Whether the stored postings and row lengths are of the state `stamp`.
bool postings_current(sqlite3* db, const std::string& stamp) {
  sqlite3_stmt* statement = nullptr;
  bool current = false;
  if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key=?1", -1, &statement, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(statement, 1, kPostingsMetaKey, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_TEXT) {
      current = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) ==
                postings_meta_value(stamp);
    }
  }
  sqlite3_finalize(statement);
  return current;
}

// The rows of each group that the stored postings' way reads first: the
// rows of one phrase alone that enter come from the heads of its lists.
constexpr std::size_t kListHead = 64;

// The one token of each phrase of `match`: `fits` when the match
// expression is of quoted terms, as many as the query's phrases, each
// phrase and each term of one token.
int one_token_terms(const Fts5ExtensionApi* api, Fts5Context* fts, const QueryState& state,
                    std::string_view match, std::vector<std::string>& phrase_tokens, bool& fits) {
  fits = false;
  std::vector<std::string> terms;
  if (!match_terms(match, terms) || terms.size() != static_cast<std::size_t>(state.phrases))
    return SQLITE_OK;
  for (int i = 0; i < state.phrases; ++i) {
    std::vector<std::string> tokens;
    if (api->xPhraseSize(fts, i) != 1) return SQLITE_OK;
    int rc = tokens_of(api, fts, terms[static_cast<std::size_t>(i)], tokens);
    if (rc != SQLITE_OK) return rc;
    if (tokens.size() != 1) return SQLITE_OK;
    phrase_tokens.push_back(std::move(tokens.front()));
  }
  fits = true;
  return SQLITE_OK;
}

// One phrase: a merge of its groups, until no row left can enter; not
// `served` when rows that were not stored may enter.
void top_of_one_list(const TermImpacts& stored, const QueryState& state, BestRows& best,
                     bool& served) {
  PhraseList list(stored.groups, 1.0, state.avgdl);
  while (may_enter(list, best)) {
    if (!list.can_advance()) return;
    const ListEntry entry = list.next();
    best.offer(entry.score, entry.rowid);
  }
  served = true;
}

// The phrases' idf: stored row counts, or the walk of a term without
// stored impacts (which also gives all its rows, in `walked`).
int idf_of_terms(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                 sqlite3_int64 rows, const std::vector<std::optional<TermImpacts>>& stored,
                 std::vector<std::vector<ListEntry>>& walked) {
  sqlite3_stmt* sizes = nullptr;
  int rc =
      sqlite3_prepare_v2(db, "SELECT sz FROM chunks_fts_docsize WHERE id=?1", -1, &sizes, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < stored.size(); ++i) {
    if (stored[i]) {
      state.idf[i] = idf_of(rows, stored[i]->rows);
    } else {
      rc = walked_list(api, fts, sizes, static_cast<int>(i), state.avgdl, rows, state.idf[i],
                       walked[i]);
    }
  }
  sqlite3_finalize(sizes);
  return rc;
}

// The pairs' intersections first, given up early (a few rows for each one
// wanted), then the threshold walk, then the intersections with room for
// more rows. `reached`: the k-th best score the threshold walk found (0
// when it found fewer than k), a score the answer's k-th reaches at least.
int top_by_intersections(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db,
                         QueryState& state, std::int64_t k,
                         const std::vector<std::string>& phrase_tokens,
                         const std::vector<std::optional<TermImpacts>>& stored,
                         const std::vector<std::vector<ListEntry>>& walked, bool by_postings,
                         BestRows& best, bool& served, double& reached) {
  const auto few = static_cast<std::size_t>(std::min<std::int64_t>(kImpactMaxShared, 32 * k));
  reached = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 2 && few == static_cast<std::size_t>(kImpactMaxShared)) break;
    // Once the threshold walk found k rows, the last walk reads no more
    // rows than the intersections again would (and does not give up when
    // they are many).
    if (attempt == 2 && reached > 0) break;
    best = BestRows(static_cast<std::size_t>(k));
    int rc = SQLITE_OK;
    if (attempt == 1) {
      rc = top_by_threshold(api, fts, db, state, phrase_tokens, stored, walked, by_postings, best,
                            served);
      reached = best.full() ? best.worst() : 0.0;
    } else {
      rc = top_by_pairs(db, state, phrase_tokens, stored, walked,
                        attempt == 0 ? few : static_cast<std::size_t>(kImpactMaxShared), best,
                        served);
    }
    if (rc != SQLITE_OK || served) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

int top_by_impacts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                   sqlite3_int64 rows, std::int64_t k, std::string_view match, BestRows& best,
                   bool& served) {
  served = false;
  std::vector<std::string> phrase_tokens;
  bool fits = false;
  int rc = one_token_terms(api, fts, state, match, phrase_tokens, fits);
  std::string stamp;
  if (rc != SQLITE_OK || !fits || !impacts_current(db, k, stamp)) return rc;

  // A query of three or four phrases tries the stored postings first,
  // which read only the heads of the lists; one of two, before the last
  // resort (the ways before it answer most pairs of words sooner).
  const std::size_t phrases = phrase_tokens.size();
  const bool by_postings =
      phrases >= 2 && phrases <= kImpactMaxPhrases && postings_current(db, stamp);
  const bool postings_first = by_postings && phrases >= 3;
  std::vector<std::optional<TermImpacts>> stored;
  rc = read_impacts(db, phrase_tokens, postings_first ? kListHead : SIZE_MAX, stored);
  const bool any_stored =
      std::any_of(stored.begin(), stored.end(), [](const auto& term) { return term.has_value(); });
  if (rc != SQLITE_OK || !any_stored) return rc;
  if (phrases == 1) {
    top_of_one_list(*stored[0], state, best, served);
    return SQLITE_OK;
  }
  if (phrases > kImpactMaxPhrases) return SQLITE_OK;
  std::vector<std::vector<ListEntry>> walked(phrases);
  rc = idf_of_terms(api, fts, db, state, rows, stored, walked);
  if (rc != SQLITE_OK) return rc;

  if (postings_first) {
    rc = top_by_postings(db, state, phrase_tokens, stored, walked, kListHead, best, served);
    if (rc != SQLITE_OK || served) return rc;
    // The ways after it read the lists whole.
    rc = read_impacts(db, phrase_tokens, SIZE_MAX, stored);
    if (rc != SQLITE_OK) return rc;
  }
  double reached = 0;
  rc = top_by_intersections(api, fts, db, state, k, phrase_tokens, stored, walked, by_postings,
                            best, served, reached);
  if (rc != SQLITE_OK || served) return rc;
  if (by_postings && !postings_first) {
    best = BestRows(static_cast<std::size_t>(k));
    rc = top_by_postings(db, state, phrase_tokens, stored, walked, SIZE_MAX, best, served);
    if (rc != SQLITE_OK || served) return rc;
  }
  best = BestRows(static_cast<std::size_t>(k));
  rc = top_by_essentials(db, state, phrase_tokens, stored, walked, reached, true, best, served);
  if (rc != SQLITE_OK || served) return rc;
  best = BestRows(static_cast<std::size_t>(k));
  return top_by_essentials(db, state, phrase_tokens, stored, walked, reached, false, best, served);
}

}  // namespace mvl::rank
