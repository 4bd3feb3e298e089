#include "index/rank/top_by_threshold.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/rank/stored_rows.h"
#include "index/search.h"

namespace mvl::rank {
namespace {

// The threshold walk gives up after counting the hits in this many rows'
// texts (or 8 per row wanted): a walk costs less then.
constexpr std::size_t kImpactMaxLookups = 256;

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

// Every row of a term without stored impacts, scored in full: the other
// terms' hits in it come from FTS5's intersection with each of them, which
// skips through the longer list. `scored` keeps each one's hits (and, last,
// its length).
int score_rare_rows(sqlite3* db, QueryState& state, const std::vector<std::string>& phrase_tokens,
                    const std::vector<std::optional<TermImpacts>>& stored,
                    const std::vector<std::vector<ListEntry>>& walked, BestRows& best,
                    std::unordered_map<sqlite3_int64, std::vector<double>>& scored) {
  const std::size_t phrases = phrase_tokens.size();
  sqlite3_stmt* both = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT mvl_hits(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?1", -1, &both,
      nullptr);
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
  return SQLITE_OK;
}

// The hits of the terms that their stored rows do not tell, in one row:
// from their stored postings when those are of this state, else counted
// in its text as the table's tokenizer splits it (the index holds those
// very tokens).
class HitsLookup {
 public:
  HitsLookup(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db,
             const std::vector<std::string>& phrase_tokens,
             const std::vector<std::optional<TermImpacts>>& stored, bool by_postings)
      : api_(api),
        fts_(fts),
        posted_(phrase_tokens.size()),
        counted_(phrase_tokens.size(), 0.0),
        count_{&phrase_tokens, &counted_} {
    for (std::size_t i = 0; by_postings && i < phrase_tokens.size(); ++i)
      if (stored[i]) posted_[i] = std::make_unique<PostedHits>(db, phrase_tokens[i]);
    prepared_ =
        sqlite3_prepare_v2(db, "SELECT text, heading FROM chunks WHERE id=?1", -1, &text_, nullptr);
  }
  HitsLookup(const HitsLookup&) = delete;
  HitsLookup& operator=(const HitsLookup&) = delete;
  ~HitsLookup() { sqlite3_finalize(text_); }

  int prepared() const { return prepared_; }
  // The hits of the terms not `told`, of the last look-up.
  const std::vector<double>& counted() const { return counted_; }

  int look_up(sqlite3_int64 rowid, const std::vector<char>& told) {
    std::fill(counted_.begin(), counted_.end(), 0.0);
    bool all_posted = true;
    for (std::size_t j = 0; all_posted && j < counted_.size(); ++j) {
      if (told[j] != 0) continue;
      all_posted = posted_[j] != nullptr;
      if (!all_posted) break;
      if (const int rc_hits = posted_[j]->hits_of(rowid, counted_[j], all_posted);
          rc_hits != SQLITE_OK)
        return rc_hits;
    }
    if (all_posted) return SQLITE_OK;
    std::fill(counted_.begin(), counted_.end(), 0.0);
    return count_in_text(rowid);
  }

 private:
  struct Count {
    const std::vector<std::string>* tokens;
    std::vector<double>* hits;
  };

  int count_in_text(sqlite3_int64 rowid) {
    sqlite3_reset(text_);
    sqlite3_bind_int64(text_, 1, rowid);
    int found = sqlite3_step(text_);
    if (found != SQLITE_ROW) return found == SQLITE_DONE ? SQLITE_CORRUPT : found;
    for (int column = 0; found == SQLITE_ROW && column < 2; ++column) {
      const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(text_, column));
      if (chars == nullptr) continue;
      found = api_->xTokenize(fts_, chars, sqlite3_column_bytes(text_, column), &count_,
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
  }

  const Fts5ExtensionApi* api_;
  Fts5Context* fts_;
  std::vector<std::unique_ptr<PostedHits>> posted_;
  std::vector<double> counted_;
  Count count_;
  sqlite3_stmt* text_ = nullptr;
  int prepared_ = SQLITE_OK;
};

// The list to take the next row from (`lists.size()` when none can go on),
// and the most a row not taken yet can score (the sum of what each list's
// next row may score).
struct NextList {
  std::size_t from = 0;
  double unseen = 0;
};

NextList next_list(const std::vector<std::optional<PhraseList>>& lists, bool draining) {
  NextList out{lists.size(), 0.0};
  double from_score = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i]) continue;
    out.unseen += lists[i]->bound();
    const bool can = draining ? lists[i]->stored_left() : lists[i]->can_advance();
    if (can && (out.from == lists.size() || lists[i]->next_score() > from_score)) {
      out.from = i;
      from_score = lists[i]->next_score();
    }
  }
  return out;
}

// What the stored rows tell of each term's hits in a row taken from list
// `from`: the hits in `most` (the most they can be where `known` is 0).
void stored_hits_of(const std::vector<std::optional<PhraseList>>& lists,
                    const std::vector<std::optional<StoredRowSet>>& stored_rows, std::size_t from,
                    const ListEntry& entry, std::vector<double>& most, std::vector<char>& known) {
  for (std::size_t j = 0; j < lists.size(); ++j) {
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
}

}  // namespace

int top_by_threshold(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryState& state,
                     const std::vector<std::string>& phrase_tokens,
                     const std::vector<std::optional<TermImpacts>>& stored,
                     const std::vector<std::vector<ListEntry>>& walked, bool by_postings,
                     BestRows& best, bool& served) {
  served = false;
  const std::size_t phrases = phrase_tokens.size();
  std::unordered_map<sqlite3_int64, std::vector<double>> scored;
  int rc = score_rare_rows(db, state, phrase_tokens, stored, walked, best, scored);
  if (rc != SQLITE_OK) return rc;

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
  HitsLookup lookup(api, fts, db, phrase_tokens, stored, by_postings);
  if (lookup.prepared() != SQLITE_OK) return lookup.prepared();
  std::unordered_set<sqlite3_int64> taken;
  std::vector<double> most(phrases, 0.0);
  std::vector<char> known(phrases, 1);
  std::size_t looked_up = 0;
  // Once no list can go on in bm25's order, the rest of their stored rows
  // are taken too, in any order; what is left then is only rows that no
  // list holds.
  bool draining = false;
  while (true) {
    const NextList next = next_list(lists, draining);
    if (next.unseen <= 0.0 || best.shuts_out(next.unseen)) break;
    if (next.from == phrases && !draining) {
      draining = true;
      continue;
    }
    if (next.from == phrases) {
      if (best.shuts_out(beyond_stored(lists, state))) break;
      return SQLITE_OK;  // rows that were not stored may enter
    }
    // Finding the rest would cost more than a walk.
    if (looked_up > std::max(kImpactMaxLookups, 8 * best.wanted())) return SQLITE_OK;
    const ListEntry entry = lists[next.from]->next();
    if (scored.count(entry.rowid) != 0 || !taken.insert(entry.rowid).second) continue;
    stored_hits_of(lists, stored_rows, next.from, entry, most, known);
    std::copy(most.begin(), most.end(), state.freq.begin());
    if (std::find(known.begin(), known.end(), 0) != known.end()) {
      if (best.shuts_out(score_of(state, entry.tokens))) continue;
      ++looked_up;
      if (const int found = lookup.look_up(entry.rowid, known); found != SQLITE_OK) return found;
      for (std::size_t j = 0; j < phrases; ++j)
        if (known[j] == 0) state.freq[j] = lookup.counted()[j];
    }
    best.offer(score_of(state, entry.tokens), entry.rowid);
  }
  served = true;
  return SQLITE_OK;
}

}  // namespace mvl::rank
