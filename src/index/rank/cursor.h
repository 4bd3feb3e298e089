#pragma once
// What every way of finding the best k shares: the best rows so far, kept
// in the order of `ORDER BY bm25(chunks_fts)` (a higher score first, equal
// scores in rowid order), and the cursor over one stored term's rows, best
// share first (a merge over its term-frequency groups, term_impacts.h).

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "index/id_blob.h"
#include "index/rank/bm25.h"
#include "index/rank/term_impacts.h"

namespace mvl::rank {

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

// One row of a list: its score (of one phrase, or of the whole query), its
// rowid, its hits of the phrase and its length in tokens.
struct ListEntry {
  double score;
  sqlite3_int64 rowid;
  double hits;
  double tokens;
};

// Higher score first; on equal scores the smaller rowid.
inline bool ahead(const ListEntry& a, const ListEntry& b) {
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

// Whether the list's next row (or, once rows it did not store may come
// first, a row of those) can still enter the best k.
inline bool may_enter(const PhraseList& list, const BestRows& best) {
  return list.bound() > 0.0 &&
         (!best.full() ||
          ahead(list.first(), ListEntry{best.worst(), best.worst_rowid(), 0.0, 0.0}));
}

// The least number of tokens a row holds given its hits of each phrase:
// their sum over distinct tokens, at least 1. `first_of[i]` is the first
// phrase of phrase i's token.
inline double least_of_hits(const std::vector<double>& freq,
                            const std::vector<std::size_t>& first_of) {
  double least = 0;
  for (std::size_t i = 0; i < freq.size(); ++i)
    if (first_of[i] == i) least += freq[i];
  return std::max(1.0, least);
}

// Each phrase's first phrase of the same token.
inline std::vector<std::size_t> first_phrase_of(const std::vector<std::string>& phrase_tokens) {
  std::vector<std::size_t> first_of(phrase_tokens.size());
  for (std::size_t i = 0; i < phrase_tokens.size(); ++i)
    first_of[i] = static_cast<std::size_t>(
        std::find(phrase_tokens.begin(), phrase_tokens.end(), phrase_tokens[i]) -
        phrase_tokens.begin());
  return first_of;
}

}  // namespace mvl::rank
