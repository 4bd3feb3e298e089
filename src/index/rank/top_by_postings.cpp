#include "index/rank/top_by_postings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "index/rank/stored_rows.h"

namespace mvl::rank {
namespace {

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

// The parts of each distinct token, at the place of its first phrase:
// `told` false when a stored term has none.
int open_parts(sqlite3* db, const std::vector<std::string>& phrase_tokens,
               const std::vector<std::optional<TermImpacts>>& stored,
               const std::vector<std::vector<ListEntry>>& walked,
               const std::vector<std::size_t>& first_of, std::vector<PostingParts>& parts,
               bool& told) {
  told = false;
  for (std::size_t i = 0; i < phrase_tokens.size(); ++i) {
    if (first_of[i] != i) continue;
    if (stored[i]) {
      const int rc = parts[i].open_stored(db, phrase_tokens[i]);
      if (rc != SQLITE_OK) return rc;
      if (parts[i].done()) return SQLITE_OK;
    } else {
      parts[i].open_walked(parts_of_walked(walked[i]));
    }
  }
  told = true;
  return SQLITE_OK;
}

// The most each phrase's hits can score, in a row of one token (a row
// holds at least one): a row whose sum of these cannot enter needs no
// length. The sum is made in the order of `score_of`, so it is never
// below the row's score.
constexpr std::uint32_t kBoundHits = 16;

// What the scan of the parts keeps: one slot per rowid of a part (the
// tokens it holds, bit i for the token of phrase i, and each token's hits),
// the rows that hold two phrases or more, and each term's rows counted.
struct PartSlots {
  PartSlots(const QueryState& state, const std::vector<std::size_t>& first_of)
      : span(std::size_t{1} << kPostingPartBits),
        held(span, 0),
        chosen(span + 8, 0),
        hits(first_of.size()),
        most(first_of.size() * kBoundHits, 0.0),
        several_phrases(std::size_t{1} << first_of.size(), 0),
        counted(first_of.size(), 0) {
    const std::size_t phrases = first_of.size();
    for (std::size_t i = 0; i < phrases; ++i)
      for (std::uint32_t f = 1; f < kBoundHits; ++f)
        most[i * kBoundHits + f] = share_of(state.idf[i], f, 1.0, state.avgdl);
    for (std::size_t i = 0; i < phrases; ++i) {
      if (first_of[i] == i) hits[i].assign(span, 0);
      hits_of[i] = hits[i].data();
    }
    // Whether a slot's tokens make two phrases or more, by its mask.
    for (std::size_t tokens = 0; tokens < several_phrases.size(); ++tokens) {
      std::size_t count = 0;
      for (std::size_t i = 0; i < phrases; ++i) count += (tokens >> first_of[i]) & 1u;
      several_phrases[tokens] = count >= 2 ? 1 : 0;
    }
  }

  std::size_t span;
  std::vector<unsigned char> held;
  std::vector<std::uint32_t> chosen;
  std::vector<std::vector<std::uint32_t>> hits;
  const std::uint32_t* hits_of[8] = {};
  std::vector<double> most;
  std::vector<unsigned char> several_phrases;
  std::vector<std::int64_t> counted;
  SharedRows several;
};

// Each token's rows of `part` into the slots; `told` false when a part
// does not decode.
int read_part(std::vector<PostingParts>& parts, const std::vector<std::size_t>& first_of,
              std::int64_t part, PartSlots& slots, bool& told) {
  for (std::size_t i = 0; i < first_of.size(); ++i) {
    if (first_of[i] != i || parts[i].done() || parts[i].part() != part) continue;
    const auto bit = static_cast<unsigned char>(1u << i);
    std::uint32_t* into = slots.hits[i].data();
    const std::int64_t rows = read_posting_slots(parts[i].rows(), bit, slots.held.data(), into);
    if (rows < 0) {
      told = false;
      return SQLITE_OK;
    }
    slots.counted[i] += rows;
    const int rc = parts[i].advance();
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// The part's slots that are scored here (`solo`: see `gather_scored`),
// each marked when it holds two phrases or more and scored in full while
// its bound can enter; `told` false for a row without a stored length.
int score_part(std::int64_t part, std::size_t shared, unsigned char solo,
               const std::vector<std::size_t>& first_of, StoredLengths& lengths, QueryState& state,
               PartSlots& slots, BestRows& best, bool& told) {
  const std::size_t phrases = first_of.size();
  const std::int64_t base = part << kPostingPartBits;
  const std::size_t found = gather_scored(slots.held, solo, slots.chosen.data());
  const double* most = slots.most.data();
  const std::uint32_t* hits_of[8] = {};
  std::copy(std::begin(slots.hits_of), std::end(slots.hits_of), hits_of);
  for (std::size_t c = 0; c < found; ++c) {
    const std::size_t slot = slots.chosen[c];
    const unsigned char mask = slots.held[slot];
    const sqlite3_int64 rowid = base + static_cast<sqlite3_int64>(slot);
    slots.several.mark(shared, slot, slots.several_phrases[mask]);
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
    if (tokens <= 0) {
      told = false;
      return SQLITE_OK;
    }
    best.offer(score_of(state, tokens), rowid);
  }
  return SQLITE_OK;
}

// Every part of every token, in part order, read into the slots and its
// rows scored.
int scan_parts(std::vector<PostingParts>& parts, const std::vector<std::size_t>& first_of,
               unsigned char solo, StoredLengths& lengths, QueryState& state, PartSlots& slots,
               BestRows& best, bool& told) {
  while (told) {
    std::int64_t part = 0;
    bool any = false;
    for (std::size_t i = 0; i < first_of.size(); ++i) {
      if (first_of[i] != i || parts[i].done()) continue;
      if (!any || parts[i].part() < part) part = parts[i].part();
      any = true;
    }
    if (!any) break;
    const std::size_t shared = slots.several.add_part(part);
    int rc = read_part(parts, first_of, part, slots, told);
    if (rc != SQLITE_OK || !told) return rc;
    rc = score_part(part, shared, solo, first_of, lengths, state, slots, best, told);
    if (rc != SQLITE_OK || !told) return rc;
    std::fill(slots.held.begin(), slots.held.end(), 0);
  }
  return SQLITE_OK;
}

// Rows that were not stored may enter: every row of term `t` that holds
// no other phrase, from its postings; `told` false when they do not decode
// or a row has no stored length.
int take_posted_rows(PostingParts& parts, std::size_t t, const SharedRows& several,
                     StoredLengths& lengths, const QueryState& state, BestRows& best, bool& told) {
  int rc = parts.rewind();
  for (; rc == SQLITE_OK && !parts.done(); rc = parts.advance()) {
    PostingPartReader reader(parts.rows(), parts.part());
    PostingRow row;
    while (reader.next(row)) {
      if (several.has(row.rowid)) continue;
      double tokens = 0;
      rc = lengths.length_of(row.rowid, tokens);
      if (rc != SQLITE_OK) return rc;
      if (tokens <= 0) {
        told = false;
        return SQLITE_OK;
      }
      best.offer(share_of(state.idf[t], row.hits, tokens, state.avgdl), row.rowid);
    }
    if (reader.bad()) {
      told = false;
      return SQLITE_OK;
    }
  }
  return rc;
}

// The rows of term `t` that hold no other phrase: its share alone, best
// first from its stored list while they can enter (the list whole once
// the heads read run out, then its postings).
int take_single_rows(sqlite3* db, const std::string& token, const TermImpacts& stored,
                     std::size_t t, std::size_t first, PostingParts& parts,
                     const SharedRows& several, StoredLengths& lengths, const QueryState& state,
                     BestRows& best, bool& told) {
  PhraseList list(stored.groups, state.idf[t], state.avgdl);
  std::vector<std::optional<TermImpacts>> whole;  // the lists whole, once their heads run out
  std::size_t taken = 0;
  while (may_enter(list, best)) {
    if (list.can_advance()) {
      const ListEntry entry = list.next();
      ++taken;
      if (!several.has(entry.rowid)) best.offer(entry.score, entry.rowid);
      continue;
    }
    if (first != SIZE_MAX && whole.empty()) {
      // Past the heads read: the lists whole, on from the same place
      // (their order is the same).
      const int rc = read_impacts(db, {token}, SIZE_MAX, whole);
      if (rc != SQLITE_OK) return rc;
      if (!whole.front()) {
        told = false;
        return SQLITE_OK;
      }
      list = PhraseList(whole.front()->groups, state.idf[t], state.avgdl);
      for (std::size_t i = 0; i < taken && list.can_advance(); ++i) (void)list.next();
      continue;
    }
    return take_posted_rows(parts, t, several, lengths, state, best, told);
  }
  return SQLITE_OK;
}

}  // namespace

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
  std::vector<PostingParts> parts(phrases);
  bool told = false;
  int rc = open_parts(db, phrase_tokens, stored, walked, first_of, parts, told);
  if (rc != SQLITE_OK || !told) return rc;
  StoredLengths lengths(db);
  // Which slots are scored here, by the tokens they hold (bit i for the
  // token of phrase i): two phrases or more, so two tokens or one of
  // several phrases, or one without a stored list.
  unsigned char solo = 0;
  for (std::size_t i = 0; i < phrases; ++i) {
    if (first_of[i] != i || !stored[i]) solo |= static_cast<unsigned char>(1u << first_of[i]);
  }
  PartSlots slots(state, first_of);
  rc = scan_parts(parts, first_of, solo, lengths, state, slots, best, told);
  if (rc != SQLITE_OK || !told) return rc;
  // Every stored term's rows, as many as it holds.
  for (std::size_t i = 0; i < phrases; ++i)
    if (first_of[i] == i && stored[i] && slots.counted[i] != stored[i]->rows) return SQLITE_OK;

  for (std::size_t t = 0; t < phrases; ++t) {
    // Every row of a token of several phrases holds two of them.
    if (!stored[t] || std::count(first_of.begin(), first_of.end(), first_of[t]) > 1) continue;
    rc = take_single_rows(db, phrase_tokens[t], *stored[t], t, first, parts[t], slots.several,
                          lengths, state, best, told);
    if (rc != SQLITE_OK || !told) return rc;
  }
  served = true;
  return SQLITE_OK;
}

}  // namespace mvl::rank
