#pragma once
// What the keyword ranking keeps beside the full-text index for the most
// frequent terms: per term and per number of hits in a row (its term
// frequency), the rows with the fewest tokens.
//
// bm25 scores a row of one term higher the more hits it has and, for the
// same hits, the fewer tokens it holds. So the best k rows of a one-term
// query are found among the first k of each term-frequency group, ordered
// by length, and a merge over the groups gives them exactly without a walk
// over every row that holds the term (for a common word, most of the
// index). The term's number of rows is kept too, for the inverse document
// frequency of queries of several terms.
//
// Stored in the index database:
//   chunks_fts_impact  (term TEXT PRIMARY KEY, rows INTEGER, groups BLOB),
//                      one row per term found in at least `min_rows` rows;
//                      each group keeps its own number of rows
//   meta "fts_impacts" "<format> <depth> <stamp>", where the stamp is a
//                      digest of the full-text index's own averages and
//                      structure records at the time the table was last
//                      brought up to date
// Any write to the full-text index changes those records, so the data of an
// older state is never used: a reader compares the stamp first and ranks by
// walking the rows as before when it differs, when the table or the key is
// missing or of another format (an index made by an older build) or when
// it wants more than `depth` rows.
//
// The lists hold tokens and hits per row, never scores: bm25's averages
// (row count, average row length) change with every write, so readers
// score with the figures of the state they read. That is what lets a
// writer keep them up to date by the rows it changed alone.
//
// Beside the lists, for the same terms, every row that holds the term
// (its postings: rowid and hits, in rowid order), and every row's length:
//   chunks_fts_postings (term TEXT, part INTEGER, rows BLOB), the rows of
//                      rowids part << `kPostingPartBits` and up, as
//                      `encode_posting_part` writes them
//   chunks_fts_lengths (part INTEGER PRIMARY KEY, sizes BLOB), the lengths
//                      in tokens of rowids part << `kLengthPartBits` and
//                      up, 16 bits a rowid (0: no row)
//   meta "fts_postings" "<format> <stamp>", written with the lists
// A query of three or four words intersects them in memory and scores
// every shared row exactly, instead of walking the full-text index's own
// intersection row by row. They are read only while both meta values
// name the current stamp; an index whose lists an older build wrote has
// neither and gets both on its next refresh.
//
// `refresh_term_impacts` is called by the writers after a pass
// (mvl-index, the index worker), outside the pass's transaction; it does
// nothing when the stamp is current. A writer that called
// `track_impact_changes` on its connection first gets the table updated
// for the chunks its passes added, changed and removed (their terms'
// lists and row counts, and a term's list walked anew only where removed
// rows leave a group short of `depth`; of the postings, the parts that
// hold the changed rows; of the lengths, the parts of the changed rows),
// so the cost follows the change and not the index. Without the journal,
// after a write by another connection (which it may not have seen), for an
// older format, or when the change is a large share of the index, the
// table is rebuilt whole. Readers are the ways of finding the best k
// (`index/rank/top_by_impacts.h` chooses among them); the format is
// lists_format.cpp, the build lists_build.cpp, the update lists_update.cpp.

#include "core/result.h"
#include "sqlite/sqlite.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvl {

inline constexpr const char* kImpactMetaKey = "fts_impacts";
inline constexpr const char* kImpactFormat = "2";

struct ImpactOptions {
  // Terms found in fewer rows are walked at query time, which is cheap.
  std::int64_t min_rows = 2048;
  // Rows served per term-frequency group: the largest k served, and how far
  // a query of several frequent terms can follow the lists before the rows
  // not kept might enter its best k (each group keeps up to
  // `impact_capacity(depth)`).
  std::size_t depth = 1024;
  // Threads that read the index during a build (each on its own read-only
  // connection); 1 builds on the caller's connection alone.
  unsigned threads = 4;
  // False: only an update by the journal's changes is made; when none can
  // be, the table is left stale (for a caller that rebuilds later).
  bool rebuild = true;
};

// One term-frequency group: its first rows by (tokens, rowid), at least
// `depth` of them (or all) and at most `impact_capacity(depth)`;
// `complete` when the group holds no more rows than these. `rows` is the
// group's number of rows in the index (0 when made by hand: then one more
// than the stored rows unless complete).
struct ImpactGroup {
  std::uint32_t hits = 0;
  bool complete = false;
  std::vector<std::uint32_t> tokens;
  std::vector<std::int64_t> rowids;
  std::uint64_t rows = 0;
};

struct TermImpacts {
  std::int64_t rows = 0;
  std::vector<ImpactGroup> groups;
};

// The groups as stored (varints) and back; a blob that does not decode
// gives an error. With `first`, each group keeps only its first `first`
// rows (the others are skipped, not decoded, and a group cut so is not
// complete): for a reader that takes a few rows from the head of each.
std::string encode_impact_groups(const std::vector<ImpactGroup>& groups);
Result<std::vector<ImpactGroup>> decode_impact_groups(std::string_view blob,
                                                      std::size_t first = SIZE_MAX);

inline constexpr const char* kPostingsMetaKey = "fts_postings";
inline constexpr const char* kPostingsFormat = "1";
inline constexpr int kPostingPartBits = 14;
inline constexpr int kLengthPartBits = 12;

// One row of a term's postings.
struct PostingRow {
  std::int64_t rowid = 0;
  std::uint32_t hits = 0;
};

// The rows of one part (ascending, all of rowids part << kPostingPartBits
// and up, below the next part), as stored: each row's distance from the
// one before (the first from the part's first rowid) and its hits, as
// varints. Decoding appends to `out`; a blob that does not decode, or
// rows out of order or out of the part, gives false.
std::string encode_posting_part(const std::vector<PostingRow>& rows, std::int64_t part);
// A term's rows (ascending) as its stored parts: each part's number and
// `encode_posting_part` of its rows.
std::vector<std::pair<std::int64_t, std::string>> encode_posting_parts(
    const std::vector<PostingRow>& rows);
bool decode_posting_part(std::string_view blob, std::int64_t part, std::vector<PostingRow>& out);

// Reads one stored row's distance and hits at `at`, moving `at` past them;
// false when they do not decode (each varint at most 4 bytes: the
// distances within a part and the hits fit). Most rows take a byte for each.
inline bool read_posting_row(const unsigned char*& at, const unsigned char* stop,
                             std::uint64_t& delta, std::uint64_t& hits) {
  if (stop - at >= 2 && ((at[0] | at[1]) & 0x80) == 0) {
    delta = at[0];
    hits = at[1];
    at += 2;
    return true;
  }
  auto varint = [&](std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 28 && at != stop; shift += 7) {
      const unsigned char byte = *at++;
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };
  return varint(delta) && varint(hits);
}

// The rows of one stored part, one at a time (what decode_posting_part
// reads): `next` gives false at the end, and then `bad()` tells a blob
// that does not decode. The blob must outlive the reader.
class PostingPartReader {
 public:
  PostingPartReader() = default;
  PostingPartReader(std::string_view blob, std::int64_t part)
      : at_(reinterpret_cast<const unsigned char*>(blob.data())),
        stop_(at_ + blob.size()),
        rowid_(part << kPostingPartBits),
        end_(rowid_ + (std::int64_t{1} << kPostingPartBits)) {}

  bool next(PostingRow& row) {
    if (at_ == stop_) return false;
    std::uint64_t delta = 0, hits = 0;
    if (!read_posting_row(at_, stop_, delta, hits) || (any_ && delta == 0) ||
        delta >= static_cast<std::uint64_t>(end_ - rowid_) || hits == 0) {
      bad_ = true;
      at_ = stop_;
      return false;
    }
    rowid_ += static_cast<std::int64_t>(delta);
    any_ = true;
    row = {rowid_, static_cast<std::uint32_t>(hits)};
    return true;
  }
  bool bad() const { return bad_; }

 private:
  const unsigned char* at_ = nullptr;
  const unsigned char* stop_ = nullptr;
  std::int64_t rowid_ = 0;
  std::int64_t end_ = 0;
  bool any_ = false;
  bool bad_ = false;
};

// The rows of one stored part into one slot per rowid of the part (slot 0
// for its first rowid; `held` and `hits` of `1 << kPostingPartBits`
// slots): bit `bit` set in `held` and the row's hits in `hits`. The number
// of rows, or -1 for a blob that `PostingPartReader` would find bad (the
// slots may hold anything then). For readers that take a part whole.
inline std::int64_t read_posting_slots(std::string_view blob, unsigned char bit,
                                       unsigned char* held, std::uint32_t* hits) {
  constexpr std::uint64_t kSpan = std::uint64_t{1} << kPostingPartBits;
  const auto* at = reinterpret_cast<const unsigned char*>(blob.data());
  const auto* const stop = at + blob.size();
  std::int64_t rows = 0;
  std::uint64_t previous = 0, least = 0;
  while (at != stop) {
    std::uint64_t delta = 0, count = 0;
    if (!read_posting_row(at, stop, delta, count)) return -1;
    // Each row after the first one at least one further on, all in the part.
    const std::uint64_t slot = previous + delta;
    if (slot < least || slot >= kSpan || count == 0) return -1;
    held[slot] |= bit;
    hits[slot] = static_cast<std::uint32_t>(count);
    previous = slot;
    least = slot + 1;
    ++rows;
  }
  return rows;
}

// One part of the row lengths: `1 << kLengthPartBits` slots of 16 bits,
// little-endian, stored up to the last one that is not 0; a length of
// `kLengthTooLong` or more is stored as that (read it from the full-text
// index's own sizes then).
inline constexpr std::uint32_t kLengthTooLong = 0xffff;
std::string encode_length_part(const std::vector<std::uint32_t>& slots);
bool decode_length_part(std::string_view blob, std::vector<std::uint32_t>& slots);

// The meta value of postings current for `stamp`.
std::string postings_meta_value(std::string_view stamp);

// A row's length in tokens, all columns, from its blob in
// `chunks_fts_docsize` (one varint a column, seven bits a byte, the high
// bit set on every byte but a value's last).
inline std::uint32_t docsize_tokens(std::string_view blob) {
  std::uint64_t total = 0, value = 0;
  for (const char c : blob) {
    const auto byte = static_cast<unsigned char>(c);
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) {
      total += value;
      value = 0;
    }
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// The digest of the full-text index's current state, as the stamp keeps it.
Result<std::string> fts_state_stamp(sqlite3* db);

// The meta value a current build leaves for `depth`, given the stamp.
std::string impact_meta_value(std::size_t depth, std::string_view stamp);

// A row a term's lists gain or lose: its hits of the term and (gained) its
// length in tokens.
struct ImpactRowChange {
  std::int64_t rowid = 0;
  std::uint32_t hits = 0;
  std::uint32_t tokens = 0;
};

// Rows kept per group for a served `depth`: a build keeps half as many
// again, so that rows a group loses later seldom leave it short of
// `depth` (which only a walk over the term's rows can fill).
constexpr std::size_t impact_capacity(std::size_t depth) { return depth + depth / 2; }

// A term's lists and row counts after it lost the rows `gone` (first) and
// gained `added`, keeping at most `keep` rows a group. False when the
// lists cannot hold the change (a lost row of a group they do not have):
// the term must be walked anew. `short_group` when a group then keeps
// fewer rows than it must serve (`serve`, or all of its rows).
bool apply_impact_changes(TermImpacts& term, const std::vector<ImpactRowChange>& gone,
                          const std::vector<ImpactRowChange>& added, std::size_t keep,
                          std::size_t serve, bool& short_group);

// Starts the journal of this connection's writes to `chunks` (temporary
// triggers and tables of the connection, nothing in the file), so that the
// next `refresh_term_impacts` on it can update the table by them. Call it
// once after opening, before the first pass; again is harmless.
Status track_impact_changes(SqliteConnection& db);

// Brings the table up to date when the stamp in `meta` is not current: by
// the journal's changes when it can (see above), else by a rebuild. A
// rebuild reads the row lengths first; a state that another writer changed
// before it takes its write transaction leaves the table as it was. From
// then on it holds the write lock while its readers read and it writes, a
// range of terms at a time (other writers wait, as for any writer).
// Statistics for the caller's log.
struct ImpactBuild {
  bool rebuilt = false;   // the whole table was made anew
  bool updated = false;   // brought up to date by the journal's changes
  std::size_t terms = 0;  // terms written
  double seconds = 0;
};
Result<ImpactBuild> refresh_term_impacts(SqliteConnection& db, const ImpactOptions& options = {});

}  // namespace mvl
