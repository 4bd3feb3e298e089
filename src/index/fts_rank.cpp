#include "index/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/id_blob.h"
#include "index/search.h"
#include "index/term_impacts.h"

namespace mvl {
namespace {

// bm25's constants, as FTS5 has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Queries of more phrases, or whose rows holding two of them are more,
// are walked: the pairs' intersections would cost more.
constexpr std::size_t kImpactMaxPhrases = 4;
constexpr std::size_t kImpactMaxShared = 4096;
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
  const double idf =
      std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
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
    score += state.idf[static_cast<std::size_t>(i)] *
             ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / state.avgdl)));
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
  // The score a row must beat once full, and the rowid it must come before
  // on an equal score.
  double worst() const { return rows_.front().first; }
  sqlite3_int64 worst_rowid() const { return rows_.front().second; }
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
    ids.reserve(rows_.size() * kIdBytes);
    for (const auto& [score, rowid] : rows_) append_id(ids, rowid);
    return ids;
  }

 private:
  static bool better(const std::pair<double, sqlite3_int64>& a,
                     const std::pair<double, sqlite3_int64>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  }
  std::size_t wanted_;
  std::vector<std::pair<double, sqlite3_int64>> rows_;
};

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

// ---------------------------------------------------------------------------
// The best k from the stored impacts of frequent terms (term_impacts.h)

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

// One phrase's share of a row's score, as `score_of` adds it up.
double share_of(double idf, double f, double d, double avgdl) {
  return idf * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / avgdl)));
}

struct ListEntry {
  double score;
  sqlite3_int64 rowid;
  double hits;
  double tokens;
};

// Higher score first; on equal scores the smaller rowid.
bool ahead(const ListEntry& a, const ListEntry& b) {
  return a.score != b.score ? a.score > b.score : a.rowid < b.rowid;
}

// One stored term's rows, best share first: a merge over its
// term-frequency groups. Rows past a group's stored ones (when it is not
// complete) come after its last stored row in bm25's order.
class PhraseList {
 public:
  PhraseList(std::vector<ImpactGroup> groups, double idf, double avgdl)
      : groups_(std::move(groups)), at_(groups_.size(), 0), idf_(idf), avgdl_(avgdl) {
    for (std::size_t g = 0; g < groups_.size(); ++g) push_head(g);
  }

  // The most a row not yet handed out can score; 0 when none is left.
  double bound() const { return first().score; }
  // The first row not yet handed out, or (when rows that were not stored
  // may come first) a key that each of them comes after in bm25's order:
  // a lower score, or the same score and a larger rowid.
  ListEntry first() const {
    if (heads_.empty()) return blocked_;
    return ahead(blocked_, heads_.front().entry) ? blocked_ : heads_.front().entry;
  }
  // Whether the next row is known: false once rows that were not stored
  // may come first.
  bool can_advance() const { return !heads_.empty() && !ahead(blocked_, heads_.front().entry); }
  ListEntry next() {
    std::pop_heap(heads_.begin(), heads_.end(), behind);
    const Head head = heads_.back();
    heads_.pop_back();
    ++at_[head.group];
    push_head(head.group);
    return head.entry;
  }

 private:
  struct Head {
    ListEntry entry;
    std::size_t group;
  };
  static bool behind(const Head& a, const Head& b) { return ahead(b.entry, a.entry); }

  void push_head(std::size_t g) {
    const ImpactGroup& group = groups_[g];
    const double hits = group.hits;
    if (at_[g] < group.rowids.size()) {
      const double tokens = group.tokens[at_[g]];
      heads_.push_back(
          {{share_of(idf_, hits, tokens, avgdl_), group.rowids[at_[g]], hits, tokens}, g});
      std::push_heap(heads_.begin(), heads_.end(), behind);
    } else if (!group.complete) {
      // The rows not stored hold at least as many tokens as the last one,
      // and on as many a larger rowid.
      const double tokens = group.tokens.empty() ? 1.0 : group.tokens.back();
      const ListEntry key{share_of(idf_, hits, tokens, avgdl_),
                          group.rowids.empty() ? 0 : group.rowids.back(), hits, tokens};
      if (ahead(key, blocked_)) blocked_ = key;
    }
  }

  std::vector<ImpactGroup> groups_;
  std::vector<std::size_t> at_;
  std::vector<Head> heads_;
  double idf_ = 1.0;
  double avgdl_ = 1.0;
  ListEntry blocked_{0.0, 0, 0.0, 0.0};
};

// The stored impacts of the current state, when they serve `k`: the meta
// key names a depth of at least k and the stamp of this very state.
bool impacts_current(sqlite3* db, std::int64_t k) {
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
  return stamp.ok() && value == impact_meta_value(static_cast<std::size_t>(depth), *stamp);
}

// The stored impacts of one token, if it has any.
int stored_impacts(sqlite3_stmt* lookup, const std::string& token,
                   std::optional<TermImpacts>& out) {
  out.reset();
  sqlite3_reset(lookup);
  sqlite3_bind_text(lookup, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(lookup);
  if (rc == SQLITE_DONE) return SQLITE_OK;
  if (rc != SQLITE_ROW) return rc;
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(lookup, 1));
  auto groups = decode_impact_groups(std::string_view(
      blob == nullptr ? "" : blob, static_cast<std::size_t>(sqlite3_column_bytes(lookup, 1))));
  if (!groups.ok()) return SQLITE_CORRUPT;
  out = TermImpacts{sqlite3_column_int64(lookup, 0), std::move(groups).value()};
  return SQLITE_OK;
}

// Every row of phrase `i` with its share, through a walk and a stored
// length per row.
int walked_list(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_stmt* sizes, int i,
                double avgdl, sqlite3_int64 rows, double& idf, std::vector<ListEntry>& entries) {
  struct Walk {
    std::vector<ListEntry>* entries;
  } walk{&entries};
  int rc = api->xQueryPhrase(
      fts, i, &walk, [](const Fts5ExtensionApi* in, Fts5Context* row, void* data) {
        Fts5PhraseIter iter;
        int column = 0, offset = 0;
        const int first = in->xPhraseFirst(row, 0, &iter, &column, &offset);
        if (first != SQLITE_OK) return first;
        double hits = 0;
        while (column >= 0) {
          hits += 1.0;
          in->xPhraseNext(row, &iter, &column, &offset);
        }
        static_cast<Walk*>(data)->entries->push_back({0.0, in->xRowid(row), hits, 0.0});
        return SQLITE_OK;
      });
  if (rc != SQLITE_OK) return rc;
  idf = idf_of(rows, static_cast<sqlite3_int64>(entries.size()));
  for (ListEntry& entry : entries) {
    rc = stored_row_tokens(sizes, entry.rowid, entry.tokens);
    if (rc != SQLITE_OK) return rc;
    entry.score = share_of(idf, entry.hits, entry.tokens, avgdl);
  }
  return SQLITE_OK;
}

// mvl_pair(chunks_fts) on each row of a query of two phrases: the rowid,
// the hits of each phrase and the row's length in tokens, as four 64-bit
// integers in the machine's order.
void pair_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                   sqlite3_value**) {
  std::int64_t fields[4] = {api->xRowid(fts), 0, 0, 0};
  for (int phrase = 0; phrase < 2 && phrase < api->xPhraseCount(fts); ++phrase) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    const int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    while (column >= 0) {
      ++fields[1 + phrase];
      api->xPhraseNext(fts, &iter, &column, &offset);
    }
  }
  int tokens = 0;
  const int rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  fields[3] = tokens;
  sqlite3_result_blob(ctx, fields, sizeof fields, SQLITE_TRANSIENT);
}

// The best k of a query of one-token phrases, at least one of them a
// frequent term with stored impacts (term_impacts.h), when those are of
// this very state of the index and hold k rows per group. `served` is false
// when they cannot answer exactly; the caller then walks the rows (and
// starts again from an empty `best`). One phrase: a merge of its groups,
// until no row left can enter. Several (at most kImpactMaxPhrases): the rows
// holding two phrases or more come from FTS5's intersection of each pair
// and are scored in full; every other row holds one phrase only and scores
// that phrase's share alone, so each phrase's rows are merged as for one
// phrase (a term without stored impacts: all its rows, walked).
int top_by_impacts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                   sqlite3_int64 rows, std::int64_t k, std::string_view match, BestRows& best,
                   bool& served) {
  served = false;
  std::vector<std::string> terms;
  if (!match_terms(match, terms) || terms.size() != static_cast<std::size_t>(state.phrases))
    return SQLITE_OK;
  std::vector<std::string> phrase_tokens;
  for (int i = 0; i < state.phrases; ++i) {
    std::vector<std::string> tokens;
    if (api->xPhraseSize(fts, i) != 1) return SQLITE_OK;
    int rc = tokens_of(api, fts, terms[static_cast<std::size_t>(i)], tokens);
    if (rc != SQLITE_OK) return rc;
    if (tokens.size() != 1) return SQLITE_OK;
    phrase_tokens.push_back(std::move(tokens.front()));
  }
  if (!impacts_current(db, k)) return SQLITE_OK;

  sqlite3_stmt* lookup = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rows, groups FROM chunks_fts_impact WHERE term=?1", -1,
                         &lookup, nullptr) != SQLITE_OK) {
    sqlite3_finalize(lookup);
    return SQLITE_OK;
  }
  std::vector<std::optional<TermImpacts>> stored(phrase_tokens.size());
  int rc = SQLITE_OK;
  bool any_stored = false;
  for (std::size_t i = 0; rc == SQLITE_OK && i < phrase_tokens.size(); ++i) {
    rc = stored_impacts(lookup, phrase_tokens[i], stored[i]);
    any_stored = any_stored || stored[i].has_value();
  }
  sqlite3_finalize(lookup);
  if (rc != SQLITE_OK || !any_stored) return rc;

  if (state.phrases == 1) {
    PhraseList list(std::move(stored[0]->groups), 1.0, state.avgdl);
    while (list.bound() > 0.0 &&
           (!best.full() ||
            ahead(list.first(), ListEntry{best.worst(), best.worst_rowid(), 0.0, 0.0}))) {
      if (!list.can_advance()) return SQLITE_OK;
      const ListEntry entry = list.next();
      best.offer(entry.score, entry.rowid);
    }
    served = true;
    return SQLITE_OK;
  }

  // The phrases' idf: stored row counts, or the walk of a term without
  // stored impacts (which also gives all its rows).
  const std::size_t phrases = phrase_tokens.size();
  if (phrases > kImpactMaxPhrases) return SQLITE_OK;
  std::vector<std::vector<ListEntry>> walked(phrases);
  sqlite3_stmt* sizes = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT sz FROM chunks_fts_docsize WHERE id=?1", -1, &sizes, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    if (stored[i]) {
      state.idf[i] = idf_of(rows, stored[i]->rows);
    } else {
      rc = walked_list(api, fts, sizes, static_cast<int>(i), state.avgdl, rows, state.idf[i],
                       walked[i]);
    }
  }
  sqlite3_finalize(sizes);
  if (rc != SQLITE_OK) return rc;

  // The rows that hold two phrases or more, from one query per pair
  // (FTS5's own intersection, which skips through both lists), scored in
  // full; too many of them and the walk is cheaper.
  std::unordered_map<sqlite3_int64, std::vector<double>> several;
  std::unordered_map<sqlite3_int64, double> several_tokens;
  sqlite3_stmt* pair = nullptr;
  rc = sqlite3_prepare_v2(db,
                          "SELECT mvl_pair(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?1",
                          -1, &pair, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(pair);
    return rc;
  }
  for (std::size_t i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    for (std::size_t j = i + 1; rc == SQLITE_OK && j < phrases; ++j) {
      const std::string both =
          quote_fts_term(phrase_tokens[i]) + " AND " + quote_fts_term(phrase_tokens[j]);
      sqlite3_reset(pair);
      sqlite3_bind_text(pair, 1, both.data(), static_cast<int>(both.size()), SQLITE_TRANSIENT);
      while ((rc = sqlite3_step(pair)) == SQLITE_ROW) {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(pair, 0));
        if (sqlite3_column_bytes(pair, 0) != 32 || blob == nullptr) {
          rc = SQLITE_CORRUPT;
          break;
        }
        std::int64_t fields[4];
        std::memcpy(fields, blob, sizeof fields);
        auto [at, added] = several.try_emplace(fields[0]);
        if (added) {
          if (several.size() > kImpactMaxShared) {
            rc = SQLITE_DONE;
            break;
          }
          at->second.assign(phrases, 0.0);
        }
        at->second[i] = static_cast<double>(fields[1]);
        at->second[j] = static_cast<double>(fields[2]);
        several_tokens[fields[0]] = static_cast<double>(fields[3]);
      }
      if (rc == SQLITE_DONE && several.size() > kImpactMaxShared) {
        sqlite3_finalize(pair);
        return SQLITE_OK;
      }
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
  }
  sqlite3_finalize(pair);
  if (rc != SQLITE_OK) return rc;
  for (const auto& [rowid, hits] : several) {
    std::copy(hits.begin(), hits.end(), state.freq.begin());
    best.offer(score_of(state, several_tokens[rowid]), rowid);
  }

  // Every other row holds one phrase only and scores that phrase's share:
  // each phrase's rows best first, while they can still enter.
  for (std::size_t i = 0; i < phrases; ++i) {
    if (!stored[i]) {
      for (const ListEntry& entry : walked[i]) {
        if (several.count(entry.rowid) == 0) best.offer(entry.score, entry.rowid);
      }
      continue;
    }
    PhraseList list(std::move(stored[i]->groups), state.idf[i], state.avgdl);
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
      rc = top_by_impacts(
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
      SingleWalk walk{&state, &best, std::vector<int>(columns, 0)};
      rc = api->xQueryPhrase(fts, 0, &walk, single_row);
    } else if (k > 0 && state.phrases > 1) {
      rc = top_of_phrases(api, fts, static_cast<sqlite3*>(api->xUserData(fts)), state, rows,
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
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "mvl_pair", nullptr, pair_function, nullptr);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

}  // namespace mvl
