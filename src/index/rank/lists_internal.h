#pragma once
// What the stored lists' format, their build and their update by the
// journal share inside the index (term_impacts.h is their interface):
// the varints of the stored blobs, the build function `mvl_impacts` that
// walks one term's rows into its lists and postings, the blob it answers,
// the writing of a term's postings, and the journal's base state.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "index/rank/term_impacts.h"
#include "sqlite/sqlite.h"

namespace mvl::rank {

inline void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline bool get_varint(std::string_view& in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Every row's length in tokens, as `chunks_fts_docsize` holds it (lists_build.cpp).
class DocSizes;

// What the build function `mvl_impacts` of one connection works with; no
// sizes: each row's length is looked up as it comes.
struct BuildContext {
  const DocSizes* sizes = nullptr;
  std::size_t depth = 0;
};

// Registers `mvl_impacts(chunks_fts, depth)` on the connection with its
// context (the caller's, which must outlive its use; nullptr again after).
Status register_impacts_function(SqliteConnection& db, BuildContext* context);

struct BuiltTerm {
  std::string term;
  std::int64_t rows = 0;
  std::string groups;
  std::vector<std::pair<std::int64_t, std::string>> parts;  // postings
};

// The blob of `mvl_impacts`: a varint of rows, the groups (their size,
// then `encode_impact_groups`), the postings (the number of parts, then
// per part its number, its size and `encode_posting_part`).
Status parse_term_blob(std::string_view blob, BuiltTerm& out);

// Writes a term's postings anew: its old parts go.
Status put_postings(SqliteStatement& drop, SqliteStatement& insert, const BuiltTerm& term);

// The whole table built anew for the current state (lists_build.cpp);
// `build.rebuilt` when it was written. With `journal`, the journal starts
// again from the state built.
Status rebuild_table(SqliteConnection& db, const ImpactOptions& options, bool journal,
                     ImpactBuild& build);

// The connection's data version, which any other connection's commit
// changes (lists_update.cpp).
Result<std::int64_t> data_version(SqliteConnection& db);

// Empties the journal and records the state the table is current for
// (`current` false: a state it is not current for, to be rebuilt).
Status reset_journal(SqliteConnection& db, std::int64_t version, const std::string& stamp,
                     bool current = true);

}  // namespace mvl::rank
