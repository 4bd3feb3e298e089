#include "index/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
// Queries of more phrases are walked. The threshold walk gives up after
// counting the hits in this many rows' texts (or 8 per row wanted), and the
// pairs' intersections once they hold more rows than this: a walk costs
// less then.
constexpr std::size_t kImpactMaxPhrases = 4;
constexpr std::size_t kImpactMaxLookups = 256;
constexpr std::int64_t kImpactMaxShared = 4096;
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
  std::size_t wanted() const { return wanted_; }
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
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(sizes, 0));
  const int n = sqlite3_column_bytes(sizes, 0);
  tokens = static_cast<double>(docsize_tokens({blob, static_cast<std::size_t>(n)}));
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
  // The groups stay the caller's and must outlive the list.
  PhraseList(const std::vector<ImpactGroup>& groups, double idf, double avgdl)
      : groups_(&groups), at_(groups.size(), 0), idf_(idf), avgdl_(avgdl) {
    for (std::size_t g = 0; g < groups.size(); ++g) push_head(g);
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
  const std::vector<ImpactGroup>& groups() const { return *groups_; }
  // Whether stored rows are left, and the share of the best of them.
  bool stored_left() const { return !heads_.empty(); }
  double next_score() const { return heads_.empty() ? 0.0 : heads_.front().entry.score; }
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
    const ImpactGroup& group = (*groups_)[g];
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

  const std::vector<ImpactGroup>* groups_;
  std::vector<std::size_t> at_;
  std::vector<Head> heads_;
  double idf_ = 1.0;
  double avgdl_ = 1.0;
  ListEntry blocked_{0.0, 0, 0.0, 0.0};
};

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

// One term's postings, a part at a time in part order: its stored parts
// (read one row at a time, each blob valid until the next step), or the
// rows of a term walked at query time, encoded the same way.
class PostingParts {
 public:
  PostingParts() = default;
  PostingParts(const PostingParts&) = delete;
  PostingParts& operator=(const PostingParts&) = delete;
  ~PostingParts() { sqlite3_finalize(statement_); }

  // The stored parts of `token` from the first one; `done()` at once when
  // it has none.
  int open_stored(sqlite3* db, const std::string& token) {
    if (statement_ == nullptr) {
      const int rc = sqlite3_prepare_v2(
          db, "SELECT part, rows FROM chunks_fts_postings WHERE term=?1 ORDER BY part", -1,
          &statement_, nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    token_ = token;
    return rewind();
  }
  void open_walked(std::vector<std::pair<std::int64_t, std::string>> parts) {
    walked_ = std::move(parts);
    (void)rewind();
  }

  // Back to the first part.
  int rewind() {
    at_ = 0;
    if (statement_ == nullptr) return advance();
    sqlite3_reset(statement_);
    sqlite3_bind_text(statement_, 1, token_.data(), static_cast<int>(token_.size()), SQLITE_STATIC);
    return advance();
  }
  bool done() const { return done_; }
  std::int64_t part() const { return part_; }
  std::string_view rows() const { return rows_; }
  // On to the next part (or `done()`).
  int advance() {
    if (statement_ == nullptr) {
      done_ = at_ == walked_.size();
      if (!done_) {
        part_ = walked_[at_].first;
        rows_ = walked_[at_].second;
        ++at_;
      }
      return SQLITE_OK;
    }
    const int rc = sqlite3_step(statement_);
    done_ = rc != SQLITE_ROW;
    if (done_) {
      rows_ = {};
      return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    part_ = sqlite3_column_int64(statement_, 0);
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement_, 1));
    rows_ = std::string_view(blob == nullptr ? "" : blob,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, 1)));
    return SQLITE_OK;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  std::string token_;
  std::vector<std::pair<std::int64_t, std::string>> walked_;
  std::size_t at_ = 0;
  bool done_ = true;
  std::int64_t part_ = 0;
  std::string_view rows_;
};

// The rows' stored lengths, read a part at a time, the last part kept (its
// blob read in place): the callers ask for them in rowid order.
class StoredLengths {
 public:
  explicit StoredLengths(sqlite3* db) : db_(db) {}
  StoredLengths(const StoredLengths&) = delete;
  StoredLengths& operator=(const StoredLengths&) = delete;
  ~StoredLengths() {
    sqlite3_finalize(lengths_);
    sqlite3_finalize(sizes_);
  }

  // The row's length in tokens; 0 when none is stored.
  int length_of(sqlite3_int64 rowid, double& tokens) {
    const std::int64_t part = rowid >> kLengthPartBits;
    if (!part_ || *part_ != part) {
      int rc = prepare(lengths_, "SELECT sizes FROM chunks_fts_lengths WHERE part=?1");
      if (rc != SQLITE_OK) return rc;
      sqlite3_reset(lengths_);
      sqlite3_bind_int64(lengths_, 1, part);
      rc = sqlite3_step(lengths_);
      slots_ = {};
      if (rc == SQLITE_ROW) {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(lengths_, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(lengths_, 0));
        // A part of another size does not decode: no length is stored then.
        if (blob != nullptr && size % 2 == 0 && size / 2 <= (std::size_t{1} << kLengthPartBits))
          slots_ = {blob, size / 2};
      } else if (rc != SQLITE_DONE) {
        sqlite3_reset(lengths_);
        return rc;
      }
      part_ = part;
    }
    const auto slot = static_cast<std::size_t>(rowid - (part << kLengthPartBits));
    tokens =
        slot < slots_.size()
            ? static_cast<double>(slots_[2 * slot] | (std::uint32_t{slots_[2 * slot + 1]} << 8))
            : 0.0;
    if (tokens < kLengthTooLong) return SQLITE_OK;
    const int rc = prepare(sizes_, "SELECT sz FROM chunks_fts_docsize WHERE id=?1");
    return rc != SQLITE_OK ? rc : stored_row_tokens(sizes_, rowid, tokens);
  }

 private:
  // The slots of a part as stored: two bytes each, little-endian.
  struct Slots {
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    unsigned char operator[](std::size_t i) const { return bytes[i]; }
  };

  int prepare(sqlite3_stmt*& statement, const char* sql) {
    if (statement != nullptr) return SQLITE_OK;
    return sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  }

  sqlite3* db_;
  sqlite3_stmt* lengths_ = nullptr;
  sqlite3_stmt* sizes_ = nullptr;
  std::optional<std::int64_t> part_;
  Slots slots_;
};

// The stored impacts of one token (each group's first `first` rows), if
// it has any.
int stored_impacts(sqlite3_stmt* lookup, const std::string& token, std::size_t first,
                   std::optional<TermImpacts>& out) {
  out.reset();
  sqlite3_reset(lookup);
  sqlite3_bind_text(lookup, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(lookup);
  if (rc == SQLITE_DONE) return SQLITE_OK;
  if (rc != SQLITE_ROW) return rc;
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(lookup, 1));
  auto groups = decode_impact_groups(
      std::string_view(blob == nullptr ? "" : blob,
                       static_cast<std::size_t>(sqlite3_column_bytes(lookup, 1))),
      first);
  if (!groups.ok()) return SQLITE_CORRUPT;
  out = TermImpacts{sqlite3_column_int64(lookup, 0), std::move(groups).value()};
  return SQLITE_OK;
}

// The stored impacts of each token (each group's first `first` rows), for
// those that have any; none at all when the table cannot be read.
int read_impacts(sqlite3* db, const std::vector<std::string>& tokens, std::size_t first,
                 std::vector<std::optional<TermImpacts>>& out) {
  out.assign(tokens.size(), std::nullopt);
  sqlite3_stmt* lookup = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rows, groups FROM chunks_fts_impact WHERE term=?1", -1,
                         &lookup, nullptr) != SQLITE_OK) {
    sqlite3_finalize(lookup);
    return SQLITE_OK;
  }
  int rc = SQLITE_OK;
  for (std::size_t i = 0; rc == SQLITE_OK && i < tokens.size(); ++i)
    rc = stored_impacts(lookup, tokens[i], first, out[i]);
  sqlite3_finalize(lookup);
  return rc;
}

// The rows of each group that the stored postings' way reads first: the
// rows of one phrase alone that enter come from the heads of its lists.
constexpr std::size_t kListHead = 64;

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

// Steps a statement of `SELECT mvl_hits(chunks_fts) ...`, handing each
// row's fields (`width` of them) to `row`, until its end or until `row`
// answers false.
template <typename Row>
int each_hits_row(sqlite3_stmt* statement, std::size_t width, Row&& row) {
  int rc = SQLITE_OK;
  std::vector<std::int64_t> fields(width);
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(statement, 0);
    if (blob == nullptr || static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)) !=
                               width * sizeof(std::int64_t))
      return SQLITE_CORRUPT;
    std::memcpy(fields.data(), blob, width * sizeof(std::int64_t));
    if (!row(fields)) return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// What the stored rows of a frequent term tell of its hits in one row of
// `tokens` tokens: the exact number, or (`known` false) the most it can be.
// Each group keeps the rows of fewest tokens (then smallest rowid), so a
// row that comes before a group's last stored one and is not among them
// is not in that group; a group that is complete lists all its rows.
struct StoredHits {
  double hits = 0;
  bool known = true;
};

StoredHits stored_hits(const std::vector<ImpactGroup>& groups, sqlite3_int64 rowid, double tokens) {
  StoredHits out;
  for (const ImpactGroup& group : groups) {
    // The first of the group's rows, in (tokens, rowid) order, that this
    // row does not come after.
    std::size_t low = 0, high = group.rowids.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      const double t = group.tokens[mid];
      if (t < tokens || (t == tokens && group.rowids[mid] < rowid)) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low < group.rowids.size() && group.rowids[low] == rowid &&
        static_cast<double>(group.tokens[low]) == tokens)
      return {static_cast<double>(group.hits), true};
    if (!group.complete && low == group.rowids.size() && group.hits > out.hits) {
      out.hits = group.hits;
      out.known = false;
    }
  }
  return out;
}

// Which rowids one term's stored rows hold, a bit per rowid, so that
// `stored_hits` searches the groups only for a row that one of them holds;
// for any other row each group tells in one comparison whether the row
// comes after its stored ones. Rowids beyond `kMostRowidBits` leave every
// row to the search.
constexpr sqlite3_int64 kMostRowidBits = sqlite3_int64{1} << 24;

class StoredRowSet {
 public:
  explicit StoredRowSet(const std::vector<ImpactGroup>& groups) : groups_(&groups) {
    sqlite3_int64 last = -1;
    for (const ImpactGroup& group : groups)
      for (const std::int64_t rowid : group.rowids) {
        if (rowid < 0 || rowid >= kMostRowidBits) return;
        last = std::max<sqlite3_int64>(last, rowid);
      }
    bits_.assign(static_cast<std::size_t>(last / 64 + 1), 0);
    for (const ImpactGroup& group : groups)
      for (const std::int64_t rowid : group.rowids)
        bits_[static_cast<std::size_t>(rowid / 64)] |= std::uint64_t{1} << (rowid % 64);
    usable_ = true;
  }

  // What `stored_hits(groups, rowid, tokens)` answers.
  StoredHits hits(sqlite3_int64 rowid, double tokens) const {
    if (!usable_ || (rowid >= 0 && static_cast<std::size_t>(rowid / 64) < bits_.size() &&
                     (bits_[static_cast<std::size_t>(rowid / 64)] >> (rowid % 64) & 1) != 0))
      return stored_hits(*groups_, rowid, tokens);
    // No group holds the row: it is past a group's stored rows when it
    // comes after the last of them in (tokens, rowid) order.
    StoredHits out;
    for (const ImpactGroup& group : *groups_) {
      if (group.complete || group.hits <= out.hits) continue;
      if (!group.rowids.empty()) {
        const double t = group.tokens.back();
        if (t > tokens || (t == tokens && group.rowids.back() > rowid)) continue;
      }
      out.hits = group.hits;
      out.known = false;
    }
    return out;
  }

 private:
  const std::vector<ImpactGroup>* groups_;
  std::vector<std::uint64_t> bits_;
  bool usable_ = false;
};

// One stored term's hits in single rows, from its stored postings: the
// part that would hold the row, read in place up to it.
class PostedHits {
 public:
  PostedHits(sqlite3* db, std::string token) : db_(db), token_(std::move(token)) {}
  PostedHits(const PostedHits&) = delete;
  PostedHits& operator=(const PostedHits&) = delete;
  ~PostedHits() { sqlite3_finalize(part_rows_); }

  // The term's hits in `rowid` (0 when its part does not hold it); `found`
  // false when the part is not stored or does not decode, and the caller
  // must count them another way.
  int hits_of(sqlite3_int64 rowid, double& hits, bool& found) {
    hits = 0;
    found = false;
    if (part_rows_ == nullptr) {
      const int rc =
          sqlite3_prepare_v2(db_, "SELECT rows FROM chunks_fts_postings WHERE term=?1 AND part=?2",
                             -1, &part_rows_, nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    const std::int64_t part = rowid >> kPostingPartBits;
    sqlite3_reset(part_rows_);
    sqlite3_bind_text(part_rows_, 1, token_.data(), static_cast<int>(token_.size()), SQLITE_STATIC);
    sqlite3_bind_int64(part_rows_, 2, part);
    const int rc = sqlite3_step(part_rows_);
    if (rc == SQLITE_ROW) {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(part_rows_, 0));
      PostingPartReader reader(
          std::string_view(blob == nullptr ? "" : blob,
                           static_cast<std::size_t>(sqlite3_column_bytes(part_rows_, 0))),
          part);
      PostingRow row;
      bool past = false;
      while (reader.next(row)) {
        if (row.rowid < rowid) continue;
        if (row.rowid == rowid) hits = static_cast<double>(row.hits);
        past = true;
        break;
      }
      // A part that ends early was read whole: only then can it be bad.
      found = past || !reader.bad();
    }
    sqlite3_reset(part_rows_);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

 private:
  sqlite3* db_;
  std::string token_;
  sqlite3_stmt* part_rows_ = nullptr;
};

// The most that a row none of the stored lists holds can score. For each
// of its terms it comes after the stored rows of its group, so it holds at
// least as many tokens as the last of them; as a share falls with the
// row's length, the sum of the shares is largest at one of those lengths.
double beyond_stored(const std::vector<std::optional<PhraseList>>& lists, const QueryState& state) {
  std::vector<double> lengths;
  for (const auto& list : lists) {
    if (!list) continue;
    for (const ImpactGroup& group : list->groups())
      if (!group.complete) lengths.push_back(group.tokens.empty() ? 1.0 : group.tokens.back());
  }
  double most = 0;
  for (const double d : lengths) {
    double sum = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (!lists[i]) continue;
      double share = 0;
      for (const ImpactGroup& group : lists[i]->groups()) {
        const double last = group.tokens.empty() ? 1.0 : group.tokens.back();
        if (!group.complete && last <= d)
          share = std::max(share, share_of(state.idf[i], group.hits, d, state.avgdl));
      }
      sum += share;
    }
    most = std::max(most, sum);
  }
  return most;
}

// The threshold walk of top_by_impacts (see there); `served` when it could
// answer within its budget.
int top_by_threshold(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                     const std::vector<std::string>& phrase_tokens,
                     const std::vector<std::optional<TermImpacts>>& stored,
                     const std::vector<std::vector<ListEntry>>& walked, bool by_postings,
                     BestRows& best, bool& served) {
  served = false;
  const std::size_t phrases = phrase_tokens.size();
  int rc = SQLITE_OK;
  // Every row of a term without stored impacts is scored in full here: the
  // other terms' hits in it come from FTS5's intersection with each of
  // them, which skips through the longer list.
  std::unordered_map<sqlite3_int64, std::vector<double>> scored;
  sqlite3_stmt* both = nullptr;
  rc = sqlite3_prepare_v2(db,
                          "SELECT mvl_hits(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?1",
                          -1, &both, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    if (stored[i]) continue;
    for (const ListEntry& entry : walked[i]) {
      auto [at, added] = scored.try_emplace(entry.rowid);
      if (added) at->second.assign(phrases + 1, 0.0);
      at->second[i] = entry.hits;
      at->second[phrases] = entry.tokens;
    }
    for (std::size_t j = 0; rc == SQLITE_OK && j < phrases; ++j) {
      if (!stored[j]) continue;
      const std::string query =
          quote_fts_term(phrase_tokens[i]) + " AND " + quote_fts_term(phrase_tokens[j]);
      sqlite3_reset(both);
      sqlite3_bind_text(both, 1, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
      rc = each_hits_row(both, 3, [&](const std::vector<std::int64_t>& fields) {
        if (const auto at = scored.find(fields[0]); at != scored.end())
          at->second[j] = static_cast<double>(fields[2]);
        return true;
      });
    }
  }
  sqlite3_finalize(both);
  if (rc != SQLITE_OK) return rc;
  for (const auto& [rowid, hits] : scored) {
    std::copy(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(phrases),
              state.freq.begin());
    best.offer(score_of(state, hits[phrases]), rowid);
  }

  // Every other row holds frequent terms only. Their stored rows are taken
  // best share first, from the list whose next row may score most; each
  // new row is scored in full, the hits of the other terms from their
  // stored rows where those tell, else looked up in the row itself (when
  // the most they can be could still bring it into the best k). A row not
  // taken yet scores at most the sum of what each list's next row may
  // score; once the k-th best is above that, no such row can enter.
  std::vector<std::optional<PhraseList>> lists(phrases);
  std::vector<std::optional<StoredRowSet>> stored_rows(phrases);
  for (std::size_t i = 0; i < phrases; ++i) {
    if (!stored[i]) continue;
    lists[i].emplace(stored[i]->groups, state.idf[i], state.avgdl);
    stored_rows[i].emplace(stored[i]->groups);
  }
  // The hits of the terms that their stored rows do not tell, in one row:
  // from their stored postings when those are of this state, else counted
  // in its text as the table's tokenizer splits it (the index holds those
  // very tokens).
  std::vector<std::unique_ptr<PostedHits>> posted(phrases);
  for (std::size_t i = 0; by_postings && i < phrases; ++i)
    if (stored[i]) posted[i] = std::make_unique<PostedHits>(db, phrase_tokens[i]);
  sqlite3_stmt* text = nullptr;
  auto finish = [&](int code) {
    sqlite3_finalize(text);
    return code;
  };
  rc = sqlite3_prepare_v2(db, "SELECT text, heading FROM chunks WHERE id=?1", -1, &text, nullptr);
  if (rc != SQLITE_OK) return finish(rc);
  struct Count {
    const std::vector<std::string>* tokens;
    std::vector<double>* hits;
  };
  std::vector<double> counted(phrases, 0.0);
  Count count{&phrase_tokens, &counted};
  auto look_up = [&](sqlite3_int64 rowid, const std::vector<char>& told) {
    std::fill(counted.begin(), counted.end(), 0.0);
    bool all_posted = true;
    for (std::size_t j = 0; all_posted && j < phrases; ++j) {
      if (told[j] != 0) continue;
      all_posted = posted[j] != nullptr;
      if (!all_posted) break;
      if (const int rc_hits = posted[j]->hits_of(rowid, counted[j], all_posted);
          rc_hits != SQLITE_OK)
        return rc_hits;
    }
    if (all_posted) return SQLITE_OK;
    std::fill(counted.begin(), counted.end(), 0.0);
    sqlite3_reset(text);
    sqlite3_bind_int64(text, 1, rowid);
    int found = sqlite3_step(text);
    if (found != SQLITE_ROW) return found == SQLITE_DONE ? SQLITE_CORRUPT : found;
    for (int column = 0; found == SQLITE_ROW && column < 2; ++column) {
      const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(text, column));
      if (chars == nullptr) continue;
      found = api->xTokenize(fts, chars, sqlite3_column_bytes(text, column), &count,
                             [](void* data, int, const char* token, int size, int, int) {
                               auto& into = *static_cast<Count*>(data);
                               const std::string_view seen(token, static_cast<std::size_t>(size));
                               for (std::size_t j = 0; j < into.tokens->size(); ++j)
                                 if ((*into.tokens)[j] == seen) (*into.hits)[j] += 1.0;
                               return SQLITE_OK;
                             });
      found = found == SQLITE_OK ? SQLITE_ROW : found;
    }
    return found == SQLITE_ROW ? SQLITE_OK : found;
  };
  std::unordered_set<sqlite3_int64> taken;
  std::vector<double> most(phrases, 0.0);
  std::vector<char> known(phrases, 1);
  std::size_t looked_up = 0;
  // Once no list can go on in bm25's order, the rest of their stored rows
  // are taken too, in any order; what is left then is only rows that no
  // list holds.
  bool draining = false;
  while (true) {
    double unseen = 0;
    std::size_t from = phrases;
    double from_score = 0;
    for (std::size_t i = 0; i < phrases; ++i) {
      if (!lists[i]) continue;
      unseen += lists[i]->bound();
      const bool can = draining ? lists[i]->stored_left() : lists[i]->can_advance();
      if (can && (from == phrases || lists[i]->next_score() > from_score)) {
        from = i;
        from_score = lists[i]->next_score();
      }
    }
    if (unseen <= 0.0 || best.shuts_out(unseen)) break;
    if (from == phrases && !draining) {
      draining = true;
      continue;
    }
    if (from == phrases) {
      if (best.shuts_out(beyond_stored(lists, state))) break;
      return finish(SQLITE_OK);  // rows that were not stored may enter
    }
    // Finding the rest would cost more than a walk.
    if (looked_up > std::max(kImpactMaxLookups, 8 * best.wanted())) {
      return finish(SQLITE_OK);
    }
    const ListEntry entry = lists[from]->next();
    if (scored.count(entry.rowid) != 0 || !taken.insert(entry.rowid).second) continue;
    for (std::size_t j = 0; j < phrases; ++j) {
      if (!lists[j]) {
        most[j] = 0;  // the row would have been scored with that term's rows
        known[j] = 1;
      } else if (j == from) {
        most[j] = entry.hits;
        known[j] = 1;
      } else {
        const StoredHits hits = stored_rows[j]->hits(entry.rowid, entry.tokens);
        most[j] = hits.hits;
        known[j] = hits.known ? 1 : 0;
      }
    }
    std::copy(most.begin(), most.end(), state.freq.begin());
    if (std::find(known.begin(), known.end(), 0) != known.end()) {
      if (best.shuts_out(score_of(state, entry.tokens))) continue;
      ++looked_up;
      if (const int found = look_up(entry.rowid, known); found != SQLITE_OK) return finish(found);
      for (std::size_t j = 0; j < phrases; ++j)
        if (known[j] == 0) state.freq[j] = counted[j];
    }
    best.offer(score_of(state, entry.tokens), entry.rowid);
  }
  served = true;
  return finish(SQLITE_OK);
}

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

// The least number of tokens a row holds given its hits of each phrase:
// their sum over distinct tokens, at least 1. `first_of[i]` is the first
// phrase of phrase i's token.
double least_of_hits(const std::vector<double>& freq, const std::vector<std::size_t>& first_of) {
  double least = 0;
  for (std::size_t i = 0; i < freq.size(); ++i)
    if (first_of[i] == i) least += freq[i];
  return std::max(1.0, least);
}

std::vector<std::size_t> first_phrase_of(const std::vector<std::string>& phrase_tokens) {
  std::vector<std::size_t> first_of(phrase_tokens.size());
  for (std::size_t i = 0; i < phrase_tokens.size(); ++i)
    first_of[i] = static_cast<std::size_t>(
        std::find(phrase_tokens.begin(), phrase_tokens.end(), phrase_tokens[i]) -
        phrase_tokens.begin());
  return first_of;
}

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
  const std::size_t phrases = phrase_tokens.size();
  std::vector<unsigned> least_sets = least_term_sets(state, stored, walked, reached);
  if (least_sets.empty()) return SQLITE_OK;  // no row can reach the score k rows reach
  // Distinct tokens, for the least length of a row from its hits.
  const std::vector<std::size_t> first_of = first_phrase_of(phrase_tokens);
  // A stored term that can enter alone (of a token no other phrase has):
  // its rows that hold no other term score its share alone and come from
  // its stored list, best first, after the walk, which takes only its rows
  // that hold another term too.
  unsigned listed = 0;
  if (list_singles) {
    std::vector<unsigned> sets;
    for (const unsigned set : least_sets) {
      const auto t = static_cast<std::size_t>(std::countr_zero(set));
      const bool alone = (set & (set - 1)) == 0 && stored[t] &&
                         std::count(first_of.begin(), first_of.end(), t) == 1;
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
    if (least_sets.empty()) return SQLITE_OK;
  }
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
  std::vector<int> term_of;  // per phrase from `from`: its term, or -1
  auto join = [&](unsigned set, const char* op, bool counted) {
    std::string out;
    for (std::size_t i = 0; i < phrases; ++i) {
      if (((set >> i) & 1u) == 0) continue;
      out += (out.empty() ? "" : op) + quote_fts_term(phrase_tokens[i]);
      if (counted) term_of.push_back(static_cast<int>(i));
    }
    return out;
  };
  std::string query;
  std::size_t from = 0;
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
  // The rowid, the hits of each phrase from `from` and the least tokens by
  // the hits' offsets.
  const std::size_t width = term_of.size() + 2;
  std::unordered_set<sqlite3_int64> seen;  // walked rows of the listed terms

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
  for (std::size_t t = 0; rc == SQLITE_OK && t < phrases; ++t) {
    if (((listed >> t) & 1u) == 0) continue;
    PhraseList list(stored[t]->groups, state.idf[t], state.avgdl);
    while (list.bound() > 0.0 &&
           (!best.full() ||
            ahead(list.first(), ListEntry{best.worst(), best.worst_rowid(), 0.0, 0.0}))) {
      if (!list.can_advance()) {
        served = false;  // rows that were not stored may enter
        return SQLITE_OK;
      }
      const ListEntry entry = list.next();
      if (seen.count(entry.rowid) == 0) best.offer(entry.score, entry.rowid);
    }
  }
  return rc;
}

// The rows of a term walked at query time, as postings.
std::vector<std::pair<std::int64_t, std::string>> parts_of_walked(
    const std::vector<ListEntry>& entries) {
  std::vector<PostingRow> rows;
  rows.reserve(entries.size());
  for (const ListEntry& entry : entries)
    rows.push_back({entry.rowid, static_cast<std::uint32_t>(entry.hits)});
  return encode_posting_parts(rows);
}

// The rows that hold two phrases or more, one bit per rowid of each part
// read (parts in ascending order).
class SharedRows {
 public:
  static constexpr std::size_t kWords = (std::size_t{1} << kPostingPartBits) / 64;

  // The bits of `part`, all clear, after those of the parts before it.
  std::size_t add_part(std::int64_t part) {
    parts_.push_back(part);
    words_.resize(words_.size() + kWords, 0);
    return parts_.size() - 1;
  }
  void mark(std::size_t at, std::size_t slot, bool shared) {
    words_[at * kWords + slot / 64] |= std::uint64_t{shared} << (slot % 64);
  }
  bool has(sqlite3_int64 rowid) const {
    const std::int64_t part = rowid >> kPostingPartBits;
    const auto found = std::lower_bound(parts_.begin(), parts_.end(), part);
    if (found == parts_.end() || *found != part) return false;
    const auto slot = static_cast<std::size_t>(rowid - (part << kPostingPartBits));
    const auto at = static_cast<std::size_t>(found - parts_.begin());
    return ((words_[at * kWords + slot / 64] >> (slot % 64)) & 1u) != 0;
  }

 private:
  std::vector<std::int64_t> parts_;
  std::vector<std::uint64_t> words_;
};

// For each byte of eight slots' marks (bit j for slot j), the marked
// slots in order.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kTakenOffsets = [] {
  std::array<std::array<std::uint8_t, 8>, 256> offsets{};
  for (unsigned marks = 0; marks < 256; ++marks) {
    std::size_t n = 0;
    for (std::uint8_t j = 0; j < 8; ++j)
      if ((marks >> j) & 1u) offsets[marks][n++] = j;
  }
  return offsets;
}();

// The slots of a part whose tokens (a mask per slot, below 0x80) make
// them scored: two tokens or more, or one of `solo`; written to `out` in
// slot order (which has room for 8 more than the slots). Eight slots are
// read at a time, without a branch per slot.
std::size_t gather_scored(const std::vector<unsigned char>& held, unsigned char solo,
                          std::uint32_t* out) {
  std::size_t found = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t solos = kLow * solo;
    for (std::size_t at = 0; at + 8 <= held.size(); at += 8) {
      std::uint64_t masks = 0;
      std::memcpy(&masks, held.data() + at, sizeof masks);
      // Per byte m: m & (m - 1) keeps a bit when m holds two; no byte
      // borrows from the next since each is at least 0x80 before the
      // subtraction.
      const std::uint64_t two = ((masks | kHigh) - kLow) & masks;
      // The high bit of each byte that is not 0 (each below 0x80), then
      // those eight bits in one byte (bit j for slot j: the product's
      // terms are distinct powers of two).
      const std::uint64_t pick = ((two | (masks & solos)) + (kHigh - kLow)) & kHigh;
      const auto taken = static_cast<unsigned>(((pick >> 7) * 0x0102040810204080ULL) >> 56);
      const std::array<std::uint8_t, 8>& offsets = kTakenOffsets[taken];
      for (std::size_t j = 0; j < 8; ++j)
        out[found + j] = static_cast<std::uint32_t>(at + offsets[j]);
      // The number of marked slots: the bytes' low bits summed into the top byte.
      found += static_cast<std::size_t>(((pick >> 7) * kLow) >> 56);
    }
  } else {
    for (std::size_t at = 0; at < held.size(); ++at) {
      const unsigned m = held[at];
      out[found] = static_cast<std::uint32_t>(at);
      found += ((m & (m - 1)) != 0 || (m & solo) != 0) ? 1 : 0;
    }
  }
  return found;
}

// The best k from the stored postings of the frequent terms (and the rows
// of the others, walked): the rows that hold two phrases or more are
// scored in full, their lengths from the stored lengths; every other row
// holds one phrase and scores its share alone, taken best first from that
// term's stored list while it can still enter (from its postings when the
// list runs out first). The terms' rows are read a part at a time (every
// term's parts cover the same rowids) into one slot per rowid of the part,
// which marks the tokens it holds and their hits, then the part's slots
// are read in rowid order: no merge row by row. Not `served` when the
// stored data do not tell (a term without postings, rows that do not
// decode or are not as many as its stored count, a row without a length):
// the caller then takes another way.
int top_by_postings(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                    const std::vector<std::optional<TermImpacts>>& stored,
                    const std::vector<std::vector<ListEntry>>& walked, std::size_t first,
                    BestRows& best, bool& served) {
  served = false;
  const std::size_t phrases = phrase_tokens.size();
  // A slot's mask of tokens keeps its high bit clear.
  if (phrases > 7) return SQLITE_OK;
  const std::vector<std::size_t> first_of = first_phrase_of(phrase_tokens);
  // The parts of each distinct token, at the place of its first phrase.
  std::vector<PostingParts> parts(phrases);
  for (std::size_t i = 0; i < phrases; ++i) {
    if (first_of[i] != i) continue;
    if (stored[i]) {
      const int rc = parts[i].open_stored(db, phrase_tokens[i]);
      if (rc != SQLITE_OK) return rc;
      if (parts[i].done()) return SQLITE_OK;
    } else {
      parts[i].open_walked(parts_of_walked(walked[i]));
    }
  }
  StoredLengths lengths(db);
  // Which slots are scored here, by the tokens they hold (bit i for the
  // token of phrase i): two phrases or more, so two tokens or one of
  // several phrases, or one without a stored list.
  unsigned char solo = 0;
  for (std::size_t i = 0; i < phrases; ++i) {
    if (first_of[i] != i || !stored[i]) solo |= static_cast<unsigned char>(1u << first_of[i]);
  }
  // The most each phrase's hits can score, in a row of one token (a row
  // holds at least one): a row whose sum of these cannot enter needs no
  // length. The sum is made in the order of `score_of`, so it is never
  // below the row's score.
  constexpr std::uint32_t kBoundHits = 16;
  std::vector<double> most(phrases * kBoundHits, 0.0);
  for (std::size_t i = 0; i < phrases; ++i)
    for (std::uint32_t f = 1; f < kBoundHits; ++f)
      most[i * kBoundHits + f] = share_of(state.idf[i], f, 1.0, state.avgdl);

  const std::size_t span = std::size_t{1} << kPostingPartBits;
  std::vector<unsigned char> held(span, 0);
  std::vector<std::uint32_t> chosen(span + 8, 0);
  std::vector<std::vector<std::uint32_t>> hits(phrases);
  const std::uint32_t* hits_of[8] = {};
  for (std::size_t i = 0; i < phrases; ++i) {
    if (first_of[i] == i) hits[i].assign(span, 0);
    hits_of[i] = hits[i].data();
  }
  // Whether a slot's tokens make two phrases or more, by its mask.
  std::vector<unsigned char> several_phrases(std::size_t{1} << phrases, 0);
  for (std::size_t tokens = 0; tokens < several_phrases.size(); ++tokens) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < phrases; ++i) count += (tokens >> first_of[i]) & 1u;
    several_phrases[tokens] = count >= 2 ? 1 : 0;
  }
  std::vector<std::int64_t> counted(phrases, 0);
  SharedRows several;
  while (true) {
    std::int64_t part = 0;
    bool any = false;
    for (std::size_t i = 0; i < phrases; ++i) {
      if (first_of[i] != i || parts[i].done()) continue;
      if (!any || parts[i].part() < part) part = parts[i].part();
      any = true;
    }
    if (!any) break;
    const std::int64_t base = part << kPostingPartBits;
    const std::size_t shared = several.add_part(part);
    for (std::size_t i = 0; i < phrases; ++i) {
      if (first_of[i] != i || parts[i].done() || parts[i].part() != part) continue;
      const auto bit = static_cast<unsigned char>(1u << i);
      std::uint32_t* into = hits[i].data();
      const std::int64_t rows = read_posting_slots(parts[i].rows(), bit, held.data(), into);
      if (rows < 0) return SQLITE_OK;
      counted[i] += rows;
      const int rc = parts[i].advance();
      if (rc != SQLITE_OK) return rc;
    }
    const std::size_t found = gather_scored(held, solo, chosen.data());
    for (std::size_t c = 0; c < found; ++c) {
      const std::size_t slot = chosen[c];
      const unsigned char mask = held[slot];
      const sqlite3_int64 rowid = base + static_cast<sqlite3_int64>(slot);
      several.mark(shared, slot, several_phrases[mask]);
      std::uint32_t f[8];
      double bound = 0.0;
      for (std::size_t i = 0; i < phrases; ++i) {
        const std::size_t u = first_of[i];
        // A slot's hits of a token it does not hold are of an earlier part.
        f[i] = hits_of[u][slot] & (0u - ((mask >> u) & 1u));
        bound += f[i] < kBoundHits ? most[i * kBoundHits + f[i]]
                                   : share_of(state.idf[i], f[i], 1.0, state.avgdl);
      }
      if (best.shuts_out(bound)) continue;
      for (std::size_t i = 0; i < phrases; ++i) state.freq[i] = static_cast<double>(f[i]);
      double tokens = 0;
      const int rc = lengths.length_of(rowid, tokens);
      if (rc != SQLITE_OK) return rc;
      if (tokens <= 0) return SQLITE_OK;
      best.offer(score_of(state, tokens), rowid);
    }
    std::fill(held.begin(), held.end(), 0);
  }
  // Every stored term's rows, as many as it holds.
  for (std::size_t i = 0; i < phrases; ++i)
    if (first_of[i] == i && stored[i] && counted[i] != stored[i]->rows) return SQLITE_OK;

  for (std::size_t t = 0; t < phrases; ++t) {
    // Every row of a token of several phrases holds two of them.
    if (!stored[t] || std::count(first_of.begin(), first_of.end(), first_of[t]) > 1) continue;
    PhraseList list(stored[t]->groups, state.idf[t], state.avgdl);
    std::vector<std::optional<TermImpacts>> whole;  // the lists whole, once their heads run out
    std::size_t taken = 0;
    while (list.bound() > 0.0 &&
           (!best.full() ||
            ahead(list.first(), ListEntry{best.worst(), best.worst_rowid(), 0.0, 0.0}))) {
      if (list.can_advance()) {
        const ListEntry entry = list.next();
        ++taken;
        if (!several.has(entry.rowid)) best.offer(entry.score, entry.rowid);
        continue;
      }
      if (first != SIZE_MAX && whole.empty()) {
        // Past the heads read: the lists whole, on from the same place
        // (their order is the same).
        const int rc = read_impacts(db, {phrase_tokens[t]}, SIZE_MAX, whole);
        if (rc != SQLITE_OK) return rc;
        if (!whole.front()) return SQLITE_OK;
        list = PhraseList(whole.front()->groups, state.idf[t], state.avgdl);
        for (std::size_t i = 0; i < taken && list.can_advance(); ++i) (void)list.next();
        continue;
      }
      // Rows that were not stored may enter: every row of the term that
      // holds no other phrase, from its postings.
      int rc = parts[t].rewind();
      for (; rc == SQLITE_OK && !parts[t].done(); rc = parts[t].advance()) {
        PostingPartReader reader(parts[t].rows(), parts[t].part());
        PostingRow row;
        while (reader.next(row)) {
          if (several.has(row.rowid)) continue;
          double tokens = 0;
          rc = lengths.length_of(row.rowid, tokens);
          if (rc != SQLITE_OK) return rc;
          if (tokens <= 0) return SQLITE_OK;
          best.offer(share_of(state.idf[t], row.hits, tokens, state.avgdl), row.rowid);
        }
        if (reader.bad()) return SQLITE_OK;
      }
      if (rc != SQLITE_OK) return rc;
      break;
    }
  }
  served = true;
  return SQLITE_OK;
}

// The best k of a query of one-token phrases, at least one of them a
// frequent term with stored impacts (term_impacts.h), when those are of
// this very state of the index and hold k rows per group. `served` is false
// when they cannot answer exactly; the caller then walks the rows (and
// starts again from an empty `best`). One phrase: a merge of its groups,
// until no row left can enter. Several (at most kImpactMaxPhrases): the
// pairs' intersections, the threshold walk, the intersections with room
// for more rows and the walk of the terms that matter, in turn (see
// fts_rank.h).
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
  std::string stamp;
  if (!impacts_current(db, k, stamp)) return SQLITE_OK;

  // A query of three or four phrases tries the stored postings first,
  // which read only the heads of the lists; one of two, before the last
  // resort (the ways before it answer most pairs of words sooner).
  const std::size_t phrases = phrase_tokens.size();
  const bool by_postings =
      phrases >= 2 && phrases <= kImpactMaxPhrases && postings_current(db, stamp);
  const bool postings_first = by_postings && phrases >= 3;
  std::vector<std::optional<TermImpacts>> stored;
  int rc = read_impacts(db, phrase_tokens, postings_first ? kListHead : SIZE_MAX, stored);
  const bool any_stored =
      std::any_of(stored.begin(), stored.end(), [](const auto& term) { return term.has_value(); });
  if (rc != SQLITE_OK || !any_stored) return rc;

  if (state.phrases == 1) {
    PhraseList list(stored[0]->groups, 1.0, state.avgdl);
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

  // The pairs' intersections first, given up early (a few rows for each
  // one wanted), then the threshold walk, then the intersections with room
  // for more rows; the walk of the terms that matter is the last resort.
  const auto few = static_cast<std::size_t>(std::min<std::int64_t>(kImpactMaxShared, 32 * k));
  double reached = 0;
  // Three phrases or more: the stored postings, when they are of this
  // state; the ways after them read the lists whole.
  if (postings_first) {
    rc = top_by_postings(db, state, phrase_tokens, stored, walked, kListHead, best, served);
    if (rc != SQLITE_OK || served) return rc;
    rc = read_impacts(db, phrase_tokens, SIZE_MAX, stored);
    if (rc != SQLITE_OK) return rc;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 2 && few == static_cast<std::size_t>(kImpactMaxShared)) break;
    // Once the threshold walk found k rows, the last walk reads no more
    // rows than the intersections again would (and does not give up when
    // they are many).
    if (attempt == 2 && reached > 0) break;
    best = BestRows(static_cast<std::size_t>(k));
    if (attempt == 1) {
      rc = top_by_threshold(api, fts, db, state, phrase_tokens, stored, walked, by_postings, best,
                            served);
      // What it found are real scores: the k-th of them is one that the
      // answer's k-th reaches at least.
      reached = best.full() ? best.worst() : 0.0;
    } else {
      rc = top_by_pairs(db, state, phrase_tokens, stored, walked,
                        attempt == 0 ? few : static_cast<std::size_t>(kImpactMaxShared), best,
                        served);
    }
    if (rc != SQLITE_OK || served) return rc;
  }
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
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "mvl_hits", nullptr, hits_function, nullptr);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

}  // namespace mvl
