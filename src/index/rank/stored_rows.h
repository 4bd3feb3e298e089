#pragma once
// The readers of the stored data that the ways of finding the best k
// share: a row's length (from the full-text index's own sizes, or a part
// at a time from the stored lengths), a term's stored postings a part at a
// time, a term's stored lists, every row of a term walked at query time,
// and the rows of a `mvl_hits` statement.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/rank/cursor.h"
#include "index/rank/term_impacts.h"

namespace mvl::rank {

// The row's length in tokens, all columns, from the table's stored sizes:
// one varint per column.
inline int stored_row_tokens(sqlite3_stmt* sizes, sqlite3_int64 rowid, double& tokens) {
  sqlite3_reset(sizes);
  sqlite3_bind_int64(sizes, 1, rowid);
  const int rc = sqlite3_step(sizes);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(sizes, 0));
  const int n = sqlite3_column_bytes(sizes, 0);
  tokens = static_cast<double>(docsize_tokens({blob, static_cast<std::size_t>(n)}));
  return SQLITE_OK;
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

// The stored impacts of each token (each group's first `first` rows), for
// those that have any; none at all when the table cannot be read.
int read_impacts(sqlite3* db, const std::vector<std::string>& tokens, std::size_t first,
                 std::vector<std::optional<TermImpacts>>& out);

// Every row of phrase `i` with its share, through a walk and a stored
// length per row (`sizes`: a statement of `SELECT sz FROM
// chunks_fts_docsize WHERE id=?1`); `idf` from their number.
int walked_list(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_stmt* sizes, int i,
                double avgdl, sqlite3_int64 rows, double& idf, std::vector<ListEntry>& entries);

}  // namespace mvl::rank
