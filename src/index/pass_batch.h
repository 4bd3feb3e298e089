#pragma once
// The write transaction of a pass (project_walk.cpp): many quick steps of a
// pass share it, committed in pieces, or one transaction without limits
// for a pass into an empty index, with the full-text entries and the
// secondary indexes made once at its commit.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/log.h"
#include "core/result.h"
#include "index/index_db.h"
#include "index/side_full_text.h"
#include "sqlite/sqlite.h"

namespace mvl {

// A transaction shared by many quick steps of a pass. It holds the write
// lock (taken at its start, waiting as any writer does), so it is committed
// after `kFiles` steps or `kTime`, whichever comes first.
class Batch {
 public:
  static constexpr std::size_t kFiles = 2000;
  static constexpr std::chrono::milliseconds kTime{1000};

  explicit Batch(SqliteConnection& db) : db_(db) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { rollback(); }

  bool open() const { return open_; }
  bool due() const { return open_ && !into_empty_ && piece_due(); }
  // Whether `kFiles` steps or `kTime` passed since the batch (or, for a
  // batch into an empty index, its last full-text piece) began.
  bool piece_due() const {
    return open_ && (steps_ >= kFiles || std::chrono::steady_clock::now() - started_ >= kTime);
  }

  Status begin() {
    if (open_) return ok_status();
    MVL_TRY(db_.exec("BEGIN IMMEDIATE"));
    open_ = true;
    steps_ = 0;
    started_ = std::chrono::steady_clock::now();
    files_.clear();
    deferred_ = false;
    into_empty_ = false;
    return ok_status();
  }

  // Just after `begin`: when the index holds no file, chunk, edge or
  // tombstone, the batch becomes the pass into an empty index, one
  // transaction without a limit of files or time, so that the pass pays one
  // commit and one checkpoint, as SQLite's own bulk insert does. Its chunks'
  // full-text entries are deferred (`defer_full_text`) and the secondary
  // indexes dropped (index_db.h, `drop_secondary_indexes`) until the commit,
  // which makes them again from the finished tables. The full-text entries
  // are built beside the pass, on a thread and connection of their own
  // (side_full_text.h), and copied in before the commit; when that cannot
  // start or fails, the pass writes them itself in pieces. A process killed on
  // the way leaves the index as empty as it found it, and the next pass starts
  // over. False, and nothing changed, when the index holds anything; on
  // failure the transaction is rolled back.
  Result<bool> enter_empty_index() {
    if (!open_ || deferred_) return false;
    {
      // Finalised before the schema changes below (a live statement locks it).
      auto holds_anything = db_.prepare(
          "SELECT EXISTS(SELECT 1 FROM files) OR EXISTS(SELECT 1 FROM chunks) OR EXISTS(SELECT 1 "
          "FROM edges) "
          "OR EXISTS(SELECT 1 FROM tombstones)");
      MVL_TRY(holds_anything);
      auto row = holds_anything->step();
      MVL_TRY(row);
      if (!*row || holds_anything->column_int64(0) != 0) return false;
    }
    Status entered = defer_chunk_full_text();
    if (entered.ok()) entered = drop_secondary_indexes(db_);
    // The full-text index is built beside the pass when it can be; else on
    // this thread, in pieces.
    if (entered.ok()) {
      auto side = SideFullText::start(db_);
      if (side.ok()) {
        side_ = std::move(*side);
      } else {
        log_line("[ingest] full-text index built by the pass itself: {}", side.error());
      }
    }
    // Without the indexes no b-tree takes keys in walk order, and the tables
    // grow at their ends: a smaller page cache serves, smaller still when
    // the full-text segments are not merged here, the connection's own
    // coming back after the commit or rollback.
    if (entered.ok()) {
      cache_before_ = pragma_value("cache_size");
      entered = db_.exec("PRAGMA cache_size=-" +
                         std::to_string(side_ ? kEmptyIndexSideCacheKiB : kEmptyIndexCacheKiB));
    }
    if (!entered.ok()) {
      rollback();
      return std::move(entered).take_error();
    }
    into_empty_ = true;
    return true;
  }
  // The builder of the full-text index beside a pass into an empty index;
  // null when there is none.
  SideFullText* side_full_text() const { return side_.get(); }
  bool into_empty() const { return into_empty_; }

  // In a batch into an empty index: indexes the chunks inserted since the
  // last piece in the full-text table (one statement, as the commit does)
  // and starts the next piece, without committing. On failure the
  // transaction is rolled back.
  Status end_piece() {
    if (!open_ || !into_empty_) return ok_status();
    Status indexed = side_ ? ok_status() : index_full_text_piece();
    if (!indexed.ok()) {
      rollback();
      return indexed;
    }
    steps_ = 0;
    started_ = std::chrono::steady_clock::now();
    return ok_status();
  }

  // From here to the commit, the chunks inserted in the batch are indexed in
  // `chunks_fts` by one statement just before the commit instead of one by
  // one by the insert trigger: FTS5 writes out its pending terms at the end
  // of every statement that touches it, so a trigger-fed pass wrote (and
  // merged) a segment per chunk. The trigger is dropped inside the
  // transaction and made again before the commit, so no other connection
  // sees it missing; a rollback (or a killed process) brings it back.
  // The chunks inserted from here on are those whose id is above the
  // largest id now (SQLite gives a new row the largest id plus one). Only
  // rows stored before may be updated or deleted until the commit (the
  // update and delete triggers take their terms out of `chunks_fts`),
  // which holds while no file comes twice in one batch (`holds`). On
  // failure the transaction is rolled back.
  Status defer_full_text() {
    if (!open_ || deferred_) return ok_status();
    Status deferred = defer_chunk_full_text();
    if (!deferred.ok()) rollback();
    return deferred;
  }
  bool defers_full_text() const { return deferred_; }

  void count_step() { ++steps_; }

  // Whether `rel_path` was already written in this batch; records it.
  bool holds(const std::string& rel_path) { return !files_.insert(rel_path).second; }

  // On failure the transaction is rolled back.
  Status commit() {
    if (!open_) return ok_status();
    if (deferred_ && !side_) {
      if (Status indexed = index_deferred_full_text(); !indexed.ok()) {
        rollback();
        return indexed;
      }
    }
    const bool filled_empty = into_empty_;
    if (into_empty_) {
      // While the indexes are sorted, the full-text build beside may still
      // be taking the last chunks.
      if (Status restored = restore_indexes(); !restored.ok()) {
        rollback();
        return restored;
      }
      into_empty_ = false;
    }
    if (side_) {
      if (Status indexed = take_side_full_text(); !indexed.ok()) {
        rollback();
        return indexed;
      }
    }
    open_ = false;
    Status done = db_.exec("COMMIT");
    if (!done.ok()) (void)db_.exec("ROLLBACK");
    drop_side_full_text();
    restore_cache();
    // The log of a pass into an empty index has grown to about the size of
    // the database, and SQLite reuses a log file without shrinking it: once
    // the commit's checkpoint has copied it, it is cut back to nothing, so a
    // connection kept open does not keep the space. (Waits for readers still
    // on the log as any writer does; a failure only leaves the file long.)
    if (done.ok() && filled_empty) (void)db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return done;
  }
  void rollback() {
    if (!open_) return;
    open_ = false;
    deferred_ = false;
    into_empty_ = false;
    (void)db_.exec("ROLLBACK");
    drop_side_full_text();
    restore_cache();
  }

 private:
  Status defer_chunk_full_text() {
    MVL_TRY(start_new_ids_after_largest());
    MVL_TRY(drop_chunk_insert_trigger(db_));
    deferred_ = true;
    return ok_status();
  }

  // SQLite's sorter takes as much memory as the page cache may hold, on top
  // of the cache itself, full of the pass's pages by now: the indexes are
  // sorted with a small cache (its pages written out to the log), and the
  // connection's own cache comes back afterwards. (Helper threads of the
  // sorter would each hold a buffer of that size more.)
  Status restore_indexes() {
    const std::optional<std::int64_t> cache = pragma_value("cache_size");
    MVL_TRY(db_.exec("PRAGMA cache_size=-" + std::to_string(kSortCacheKiB)));
    Status restored = restore_secondary_indexes(db_);
    if (cache) (void)db_.exec("PRAGMA cache_size=" + std::to_string(*cache));
    return restored;
  }

  void restore_cache() {
    if (cache_before_) (void)db_.exec("PRAGMA cache_size=" + std::to_string(*cache_before_));
    cache_before_.reset();
  }

  std::optional<std::int64_t> pragma_value(const std::string& name) {
    auto statement = db_.prepare("PRAGMA " + name);
    if (!statement.ok()) return std::nullopt;
    auto row = statement->step();
    if (!row.ok() || !*row) return std::nullopt;
    return statement->column_int64(0);
  }

  // The next chunk inserted is the first new one: its id is past the
  // largest now.
  Status start_new_ids_after_largest() {
    auto largest = db_.prepare_cached("SELECT IFNULL(MAX(id),0) FROM chunks");
    MVL_TRY(largest);
    auto row = largest->step();
    MVL_TRY(row);
    first_new_id_ = (*row ? largest->column_int64(0) : 0) + 1;
    largest->reset();
    return ok_status();
  }

  static constexpr int kSortCacheKiB = 2 * 1024;
  static constexpr int kEmptyIndexCacheKiB = 16 * 1024;
  static constexpr int kEmptyIndexSideCacheKiB = 4 * 1024;

  // The chunks inserted since `first_new_id_` into the full-text table;
  // the next piece starts after the largest id now.
  Status index_full_text_piece() {
    auto insert = db_.prepare_cached(
        "INSERT INTO chunks_fts(rowid, text, heading) SELECT id, text, heading FROM chunks WHERE "
        "id>=?1 ORDER BY id");
    MVL_TRY(insert);
    MVL_TRY(insert->bind(1, first_new_id_).run());
    MVL_TRY(start_new_ids_after_largest());
    return ok_status();
  }

  // The full-text index built beside the pass becomes the index's own; when
  // that build failed, the pass indexes every new chunk itself.
  Status take_side_full_text() {
    Status built = side_->finish();
    if (built.ok()) {
      MVL_TRY(side_->install(db_));
    } else {
      log_line(
          "[ingest] full-text index built beside the pass failed, built by the pass itself: {}",
          built.error());
      MVL_TRY(index_full_text_piece());
    }
    MVL_TRY(restore_chunk_insert_trigger(db_));
    deferred_ = false;
    return ok_status();
  }

  // Once the transaction has ended: the scratch database detached and removed.
  void drop_side_full_text() {
    if (!side_) return;
    side_->detach(db_);
    side_.reset();
  }

  Status index_deferred_full_text() {
    MVL_TRY(index_full_text_piece());
    MVL_TRY(restore_chunk_insert_trigger(db_));
    deferred_ = false;
    return ok_status();
  }

  SqliteConnection& db_;
  bool open_ = false;
  bool deferred_ = false;
  bool into_empty_ = false;
  std::optional<std::int64_t>
      cache_before_;  // the connection's cache, while a pass into an empty index runs
  std::unique_ptr<SideFullText>
      side_;  // the full-text index built beside a pass into an empty index
  std::int64_t first_new_id_ = 1;
  std::size_t steps_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::unordered_set<std::string> files_;
};

}  // namespace mvl
