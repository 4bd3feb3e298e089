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
//                      one row per term found in at least `min_rows` rows
//   meta "fts_impacts" "<format> <depth> <stamp>", where the stamp is a
//                      digest of the full-text index's own averages and
//                      structure records at the time of the build
// Any write to the full-text index changes those records, so the data of an
// older state is never used: a reader compares the stamp first and ranks by
// walking the rows as before when it differs, when the table or the key is
// missing (an index made before the table existed) or when it wants more
// than `depth` rows.
//
// `refresh_term_impacts` is called by the writers after a pass
// (mvl-index, the index worker), outside the pass's transaction; it does
// nothing when the stamp is current. Readers are `index/fts_rank.cpp`.

#include "core/result.h"
#include "sqlite/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

inline constexpr const char* kImpactMetaKey = "fts_impacts";
inline constexpr const char* kImpactFormat = "1";

struct ImpactOptions {
  // Terms found in fewer rows are walked at query time, which is cheap.
  std::int64_t min_rows = 2048;
  // Rows kept per term-frequency group: the largest k served, and how far
  // a query of several frequent terms can follow the lists before the rows
  // not kept might enter its best k.
  std::size_t depth = 1024;
  // Threads that read the index during a build (each on its own read-only
  // connection); 1 builds on the caller's connection alone.
  unsigned threads = 4;
};

// One term-frequency group: its rows by (tokens, rowid), at most `depth`;
// `complete` when the group holds no more rows than these.
struct ImpactGroup {
  std::uint32_t hits = 0;
  bool complete = false;
  std::vector<std::uint32_t> tokens;
  std::vector<std::int64_t> rowids;
};

struct TermImpacts {
  std::int64_t rows = 0;
  std::vector<ImpactGroup> groups;
};

// The groups as stored (varints) and back; a blob that does not decode
// gives an error.
std::string encode_impact_groups(const std::vector<ImpactGroup>& groups);
Result<std::vector<ImpactGroup>> decode_impact_groups(std::string_view blob);

// The digest of the full-text index's current state, as the stamp keeps it.
Result<std::string> fts_state_stamp(sqlite3* db);

// The meta value a current build leaves for `depth`, given the stamp.
std::string impact_meta_value(std::size_t depth, std::string_view stamp);

// Rebuilds the table when the stamp in `meta` is not current; a state that
// changes while it reads (another writer) leaves the table as it was.
// Statistics of the build for the caller's log.
struct ImpactBuild {
  bool rebuilt = false;
  std::size_t terms = 0;
  double seconds = 0;
};
Result<ImpactBuild> refresh_term_impacts(SqliteConnection& db, const ImpactOptions& options = {});

}  // namespace mvl
