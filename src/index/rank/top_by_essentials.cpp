#include "index/rank/top_by_essentials.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_set>

#include "index/rank/stored_rows.h"
#include "index/search.h"

namespace mvl::rank {
namespace {

// The least sets of terms (bit i for phrase i) whose best shares
// together can reach `reached`: a row that holds all the terms of none of
// them cannot enter. A term's best share is the first of its stored list,
// or of its rows.
std::vector<unsigned> least_term_sets(const QueryState& state,
                                      const std::vector<std::optional<TermImpacts>>& stored,
                                      const std::vector<std::vector<ListEntry>>& walked,
                                      double reached) {
  const std::size_t phrases = stored.size();
  std::vector<double> best_share(phrases, 0.0);
  for (std::size_t i = 0; i < phrases; ++i) {
    if (stored[i]) {
      best_share[i] = PhraseList(stored[i]->groups, state.idf[i], state.avgdl).bound();
    } else {
      for (const ListEntry& entry : walked[i]) best_share[i] = std::max(best_share[i], entry.score);
    }
  }
  auto reaches = [&](unsigned set) {
    double sum = 0;
    for (std::size_t i = 0; i < phrases; ++i)
      if ((set >> i) & 1u) sum += best_share[i];
    return sum * (1.0 + 1e-9) >= reached;
  };
  std::vector<unsigned> least_sets;
  for (unsigned set = 1; set < (1u << phrases); ++set) {
    if (!reaches(set)) continue;
    bool least = true;
    for (std::size_t i = 0; least && i < phrases; ++i)
      if (((set >> i) & 1u) && set != (1u << i) && reaches(set & ~(1u << i))) least = false;
    if (least) least_sets.push_back(set);
  }
  return least_sets;
}

// A stored term that can enter alone (of a token no other phrase has):
// its rows that hold no other term score its share alone and come from
// its stored list, best first, after the walk, which takes only its rows
// that hold another term too. The sets walked instead of `least_sets`
// (none that holds another), and the terms so listed (bit i for phrase i).
unsigned list_single_terms(const std::vector<std::optional<TermImpacts>>& stored,
                           const std::vector<std::size_t>& first_of,
                           std::vector<unsigned>& least_sets) {
  const std::size_t phrases = stored.size();
  unsigned listed = 0;
  std::vector<unsigned> sets;
  for (const unsigned set : least_sets) {
    const auto t = static_cast<std::size_t>(std::countr_zero(set));
    const bool alone =
        (set & (set - 1)) == 0 && stored[t] && std::count(first_of.begin(), first_of.end(), t) == 1;
    if (!alone) {
      sets.push_back(set);
      continue;
    }
    listed |= set;
    for (std::size_t u = 0; u < phrases; ++u)
      if (u != t) sets.push_back(set | (1u << u));
  }
  std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  // A set that holds another adds no rows.
  least_sets.clear();
  for (const unsigned set : sets) {
    bool holds_other = false;
    for (const unsigned other : sets)
      holds_other = holds_other || (other != set && (other & set) == other);
    if (!holds_other) least_sets.push_back(set);
  }
  return listed;
}

// The walk's match expression and what its `mvl_hits` fields are: the
// rows of each least set, with every term's hits in them.
struct WalkQuery {
  std::string query;
  std::vector<int> term_of;  // per phrase from `from`: its term, or -1
  std::size_t from = 0;
};

WalkQuery walk_query(const std::vector<std::string>& phrase_tokens,
                     const std::vector<unsigned>& least_sets) {
  const std::size_t phrases = phrase_tokens.size();
  WalkQuery walk;
  std::vector<int>& term_of = walk.term_of;
  std::string& query = walk.query;
  std::size_t& from = walk.from;
  // The walk: the rows of each least set, with every term's hits in them.
  // FTS5 gives a phrase no hits in a row where the AND it stands in does
  // not match, so each term must stand where every row that holds it
  // matches it. When the sets are terms in common and one more each, that
  // is their own form, "c1" AND "c2" AND ("r1" OR "r2"), and the terms of
  // no set are taken by an OR with a term in common: ... AND ("c1" OR "l1").
  // With no terms in common (every set one term): "r1" OR "r2" OR (("r1"
  // OR "r2") AND ("l1")). Else a last part names each term once:
  //   (("a" AND "b") OR ("a" AND "c" AND "d")) AND ("a" OR "b" OR "c" OR "d").
  const unsigned all = (1u << phrases) - 1;
  unsigned common = all, covered = 0;
  bool own_form = true;
  for (const unsigned set : least_sets) {
    common &= set;
    covered |= set;
  }
  for (const unsigned set : least_sets) {
    const unsigned rest = set & ~common;
    own_form = own_form && (rest & (rest - 1)) == 0;
  }
  const unsigned left = all & ~covered;
  auto join = [&](unsigned set, const char* op, bool counted) {
    std::string out;
    for (std::size_t i = 0; i < phrases; ++i) {
      if (((set >> i) & 1u) == 0) continue;
      out += (out.empty() ? "" : op) + quote_fts_term(phrase_tokens[i]);
      if (counted) term_of.push_back(static_cast<int>(i));
    }
    return out;
  };
  if (own_form && common != 0) {
    query = join(common, " AND ", true);
    if (covered != common) query += " AND (" + join(covered & ~common, " OR ", true) + ")";
    if (left != 0) {
      const unsigned first = common & (~common + 1);
      query += " AND (" + join(first, "", false) + " OR " + join(left, " OR ", false) + ")";
      term_of.push_back(-1);
      for (std::size_t i = 0; i < phrases; ++i)
        if ((left >> i) & 1u) term_of.push_back(static_cast<int>(i));
    }
  } else if (own_form) {
    query = join(covered, " OR ", true);
    if (left != 0) {
      query +=
          " OR ((" + join(covered, " OR ", false) + ") AND (" + join(left, " OR ", false) + "))";
      for (std::size_t i = 0; i < phrases; ++i)
        if ((covered >> i) & 1u) term_of.push_back(-1);
      for (std::size_t i = 0; i < phrases; ++i)
        if ((left >> i) & 1u) term_of.push_back(static_cast<int>(i));
    }
  } else {
    std::string sets;
    for (const unsigned set : least_sets) {
      sets += (sets.empty() ? "(" : " OR (") + join(set, " AND ", false) + ")";
      from += static_cast<std::size_t>(std::popcount(set));
    }
    query = "(" + sets + ") AND (" + join(all, " OR ", true) + ")";
  }
  return walk;
}

// The walk: each row's hits, and its stored length only when its bound
// can still enter; the rows of the listed terms walked go to `seen`.
int walk_rows(sqlite3* db, QueryState& state, const WalkQuery& walk,
              const std::vector<std::size_t>& first_of, unsigned listed, BestRows& best,
              std::unordered_set<sqlite3_int64>& seen) {
  const std::size_t phrases = first_of.size();
  const std::string& query = walk.query;
  const std::vector<int>& term_of = walk.term_of;
  const std::size_t from = walk.from;
  // The rowid, the hits of each phrase from `from` and the least tokens by
  // the hits' offsets.
  const std::size_t width = term_of.size() + 2;

  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* sizes = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT mvl_hits(chunks_fts, 1, ?2) FROM chunks_fts WHERE chunks_fts MATCH ?1", -1, &rows,
      nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db, "SELECT sz FROM chunks_fts_docsize WHERE id=?1", -1, &sizes,
                            nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(rows, 1, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(rows, 2, static_cast<sqlite3_int64>(from));
    int failed = SQLITE_OK;
    rc = each_hits_row(rows, width, [&](const std::vector<std::int64_t>& fields) {
      std::fill(state.freq.begin(), state.freq.end(), 0.0);
      for (std::size_t p = 0; p < term_of.size(); ++p)
        if (term_of[p] >= 0)
          state.freq[static_cast<std::size_t>(term_of[p])] = static_cast<double>(fields[1 + p]);
      for (std::size_t i = 0; listed != 0 && i < phrases; ++i)
        if (((listed >> i) & 1u) && state.freq[i] > 0) seen.insert(fields[0]);
      const double least =
          std::max(least_of_hits(state.freq, first_of), static_cast<double>(fields.back()));
      if (best.shuts_out(score_of(state, least))) return true;
      double tokens = 0;
      failed = stored_row_tokens(sizes, fields[0], tokens);
      if (failed == SQLITE_OK) best.offer(score_of(state, tokens), fields[0]);
      return failed == SQLITE_OK;
    });
    if (rc == SQLITE_OK) rc = failed;
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(sizes);
  return rc;
}

// The rows of the listed terms that hold no other term, from their lists
// while they can enter; not `served` when a list runs out first.
void take_listed(QueryState& state, const std::vector<std::optional<TermImpacts>>& stored,
                 unsigned listed, const std::unordered_set<sqlite3_int64>& seen, BestRows& best,
                 bool& served) {
  for (std::size_t t = 0; t < stored.size(); ++t) {
    if (((listed >> t) & 1u) == 0) continue;
    PhraseList list(stored[t]->groups, state.idf[t], state.avgdl);
    while (may_enter(list, best)) {
      if (!list.can_advance()) {
        served = false;  // rows that were not stored may enter
        return;
      }
      const ListEntry entry = list.next();
      if (seen.count(entry.rowid) == 0) best.offer(entry.score, entry.rowid);
    }
  }
}

}  // namespace

// The walk of top_by_impacts when the others cannot answer: only the rows
// that hold all the terms of one of the least sets whose best shares
// together can reach `reached` (a score the k-th best reaches at least)
// can enter, so the walk goes over those (FTS5's own intersections, in one
// query that also gives every term's hits in them) and scores in full
// only the rows whose bound can still enter: the bound takes the row's
// length as at least the offset of its last hit in each column, which
// for the long rows of common words leaves most of them unscored. With
// `list_singles`, a stored term that can enter alone is walked only where
// it shares a row with another term, and its other rows are taken from
// its list; not `served` when that list runs out before they are done.
int top_by_essentials(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                      const std::vector<std::optional<TermImpacts>>& stored,
                      const std::vector<std::vector<ListEntry>>& walked, double reached,
                      bool list_singles, BestRows& best, bool& served) {
  served = true;
  std::vector<unsigned> least_sets = least_term_sets(state, stored, walked, reached);
  if (least_sets.empty()) return SQLITE_OK;  // no row can reach the score k rows reach
  // Distinct tokens, for the least length of a row from its hits.
  const std::vector<std::size_t> first_of = first_phrase_of(phrase_tokens);
  const unsigned listed = list_singles ? list_single_terms(stored, first_of, least_sets) : 0;
  if (least_sets.empty()) return SQLITE_OK;
  std::unordered_set<sqlite3_int64> seen;  // walked rows of the listed terms
  const int rc =
      walk_rows(db, state, walk_query(phrase_tokens, least_sets), first_of, listed, best, seen);
  if (rc == SQLITE_OK) take_listed(state, stored, listed, seen, best, served);
  return rc;
}

}  // namespace mvl::rank
