// The stored lists' format: a term's groups, a part of its postings and a
// part of the row lengths, written and read back, and the meta values and
// the stamp that tell whether they are of the index's current state.

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <span>
#include "index/rank/lists_internal.h"
#include "index/rank/term_impacts.h"

#include "core/hash.h"

namespace mvl {

using rank::get_varint;
using rank::put_varint;

// Packs a term's impact groups, posting rows and row lengths into compact byte strings and unpacks
// them, and builds the values that show whether stored data is current. Groups and postings are
// runs of varints, with deltas where neighbouring values are close; lengths are plain two-byte
// slots. Each decoder must read fields in exactly the order its encoder writes them, so the two
// change together. Malformed groups come back as an error, malformed postings or lengths as false.
// The stamp computed from the full-text index goes into both meta values, which callers compare
// with the stored ones.
std::string encode_impact_groups(const std::vector<ImpactGroup>& groups) {
  std::string out;
  put_varint(out, groups.size());
  for (const ImpactGroup& group : groups) {
    const std::uint64_t stored = group.rowids.size();
    put_varint(out, group.hits);
    // A `rows` of 0 means the total was not set. An incomplete group then claims one row more than
    // it stores, so 3 stored rows are written as 4 and 3, and decoding finds it incomplete again.
    put_varint(out, group.rows != 0 ? group.rows : (group.complete ? stored : stored + 1));
    put_varint(out, stored);
    // Deltas restart in each group: token counts 5, 5, 9 become 5, 0, 4. Rowids are written whole,
    // since they need not ascend when token counts differ.
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < group.rowids.size(); ++i) {
      put_varint(out, group.tokens[i] - previous);
      previous = group.tokens[i];
      put_varint(out, static_cast<std::uint64_t>(group.rowids[i]));
    }
  }
  return out;
}

Result<std::vector<ImpactGroup>> decode_impact_groups(std::string_view blob, std::size_t first) {
  const Error bad{"bad ranking data of a term"};
  std::uint64_t count = 0;
  // Every group takes at least three bytes, so a count above the blob's size is corrupt; this
  // check also bounds the allocation below.
  if (!get_varint(blob, count) || count > blob.size()) return bad;
  std::vector<ImpactGroup> groups(static_cast<std::size_t>(count));
  for (ImpactGroup& group : groups) {
    std::uint64_t hits = 0, in_group = 0, rows = 0;
    if (!get_varint(blob, hits) || !get_varint(blob, in_group) || !get_varint(blob, rows) ||
        rows > blob.size() || in_group < rows) {
      return bad;
    }
    const std::uint64_t kept = std::min<std::uint64_t>(rows, first);
    group.hits = static_cast<std::uint32_t>(hits);
    group.rows = in_group;
    // Measured against the rows kept, not those stored: a group of 5 with all 5 stored is
    // incomplete when `first` is 2.
    group.complete = in_group == kept;
    group.tokens.reserve(static_cast<std::size_t>(kept));
    group.rowids.reserve(static_cast<std::size_t>(kept));
    std::uint64_t tokens = 0;
    for (std::uint64_t i = 0; i < kept; ++i) {
      std::uint64_t delta = 0, rowid = 0;
      if (!get_varint(blob, delta) || !get_varint(blob, rowid)) return bad;
      tokens += delta;
      group.tokens.push_back(static_cast<std::uint32_t>(tokens));
      group.rowids.push_back(static_cast<std::int64_t>(rowid));
    }
    // The rows not kept: two varints each, every one ending in a byte
    // without its high bit.
    std::uint64_t ends = 2 * (rows - kept);
    std::size_t at = 0;
    // With 5 rows stored and 2 kept, 6 varint ends are passed, leaving the blob at the next
    // group's first byte.
    for (; ends > 0 && at < blob.size(); ++at)
      ends -= (static_cast<unsigned char>(blob[at]) & 0x80) == 0 ? 1 : 0;
    if (ends > 0) return bad;
    blob.remove_prefix(at);
  }
  if (!blob.empty()) return bad;
  return groups;
}

namespace {

std::string encode_rows(std::span<const PostingRow> rows, std::int64_t part) {
  std::string out;
  out.reserve(rows.size() * 3);
  // The first delta counts from the part's lowest rowid, so rows at offsets 2 and 5 give 2 and 3.
  // Rows must ascend and belong to this part.
  std::int64_t previous = part << kPostingPartBits;
  for (const PostingRow& row : rows) {
    put_varint(out, static_cast<std::uint64_t>(row.rowid - previous));
    put_varint(out, row.hits);
    previous = row.rowid;
  }
  return out;
}

}  // namespace

std::string encode_posting_part(const std::vector<PostingRow>& rows, std::int64_t part) {
  return encode_rows(rows, part);
}

// Cuts the rows wherever the part number changes. They must be sorted by rowid, or one part could
// come out twice.
std::vector<std::pair<std::int64_t, std::string>> encode_posting_parts(
    const std::vector<PostingRow>& rows) {
  std::vector<std::pair<std::int64_t, std::string>> parts;
  for (std::size_t from = 0; from < rows.size();) {
    const std::int64_t part = rows[from].rowid >> kPostingPartBits;
    std::size_t to = from + 1;
    while (to < rows.size() && (rows[to].rowid >> kPostingPartBits) == part) ++to;
    parts.emplace_back(part, encode_rows(std::span(rows).subspan(from, to - from), part));
    from = to;
  }
  return parts;
}

// Appends to `out` without clearing it, and on false the rows read before the fault remain there.
bool decode_posting_part(std::string_view blob, std::int64_t part, std::vector<PostingRow>& out) {
  PostingPartReader reader(blob, part);
  PostingRow row;
  while (reader.next(row)) out.push_back(row);
  return !reader.bad();
}

// Trailing zero slots are dropped, so a part of zeros gives an empty string, which the journal
// update takes as the sign to delete the part.
std::string encode_length_part(const std::vector<std::uint32_t>& slots) {
  std::size_t used = slots.size();
  while (used > 0 && slots[used - 1] == 0) --used;
  std::string out;
  out.reserve(used * 2);
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint32_t value = std::min<std::uint32_t>(slots[i], kLengthTooLong);
    // Low byte first: a value of 300 becomes the bytes 44 and 1.
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
  }
  return out;
}

bool decode_length_part(std::string_view blob, std::vector<std::uint32_t>& slots) {
  // Filled to the whole part before the checks, so slots the blob leaves out read as 0 and callers
  // can index any row of the part.
  slots.assign(std::size_t{1} << kLengthPartBits, 0);
  if (blob.size() % 2 != 0 || blob.size() / 2 > slots.size()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  for (std::size_t i = 0; i < blob.size() / 2; ++i)
    slots[i] = static_cast<std::uint32_t>(bytes[2 * i]) |
               (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
  return true;
}

std::string postings_meta_value(std::string_view stamp) {
  return std::string(kPostingsFormat) + " " + std::string(stamp);
}

Result<std::string> fts_state_stamp(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  // The order matters because the hash is chained from record to record.
  int rc = sqlite3_prepare_v2(
      db, "SELECT id, block FROM chunks_fts_data WHERE id IN (1, 10) ORDER BY id", -1, &statement,
      nullptr);
  std::uint64_t hash = kFnv1a64Offset;
  int records = 0;
  while (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) break;
    rc = SQLITE_OK;
    const std::string id = std::to_string(sqlite3_column_int64(statement, 0));
    const auto* block = static_cast<const char*>(sqlite3_column_blob(statement, 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
    hash = fnv1a64(id, hash);
    hash =
        fnv1a64(std::string_view(block == nullptr ? "" : block, block == nullptr ? 0 : size), hash);
    ++records;
  }
  if (rc != SQLITE_DONE) {
    // Read before finalizing, which can change the connection's error state. A failed prepare
    // skips the loop and ends here too.
    Error error = sql_error(db, rc);
    sqlite3_finalize(statement);
    return error;
  }
  sqlite3_finalize(statement);
  return fnv1a64_hex_of(hash) + "-" + std::to_string(records);
}

// The depth is included so that a refresh with another depth finds a mismatch. Journal tracking
// accepts any depth by matching only the format at the start and the stamp at the end, so keep
// that order and the spaces.
std::string impact_meta_value(std::size_t depth, std::string_view stamp) {
  return std::string(kImpactFormat) + " " + std::to_string(depth) + " " + std::string(stamp);
}

}  // namespace mvl
