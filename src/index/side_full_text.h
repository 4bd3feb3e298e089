#pragma once
// The full-text index of a pass into an empty index, built beside the pass
// on a thread of its own instead of on the writer's thread.
//
// The thread owns a second connection to a scratch database beside the index
// (`side_full_text_path`: the index's file name with ".fulltext-build"
// appended, no journal, no syncs, a small cache), holding a `chunks_fts`
// table made by the index's own `CREATE VIRTUAL TABLE` text. The writer hands
// it every chunk it inserts (`add`: id, text, heading, in increasing id
// order) through a bounded queue, and the thread inserts them into its table
// as they come, within one transaction and without a statement journal, so
// FTS5 flushes its pending terms only when they fill its hash, as in one long
// statement. Once the writer has written every chunk, `finish` ends the input
// and joins the thread; `install`, inside the writer's open transaction,
// replaces the index's empty `chunks_fts` by the built one (the virtual table
// made again from its stored text, its shadow tables `_data`, `_idx` and
// `_docsize` copied from the scratch database, which stays
// attached until the caller's transaction ends: `detach`). FTS5's shadow
// tables are ordinary tables, and an external-content FTS5 table does not
// read its content table while rows are inserted, so the copy is the index
// FTS5 itself would have built from the same rows.
//
// Nothing of the index changes before `install`: a failure of the thread
// (the scratch file cannot be made, an insert fails, ids out of order) is
// reported by `finish`, and the caller indexes the chunks itself. A failure
// of `install` leaves part of the copy in the caller's transaction, which
// the caller must roll back. The scratch file is removed when the builder
// goes, on every path; one left behind by a killed process is removed by the
// next `start`.
//
// Used by the pass into an empty index (project_walk.cpp, `Batch`) on its
// writer's thread; the object itself is not shared between threads.

#include "core/result.h"
#include "sqlite/sqlite.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mvl {

// The scratch database beside the index file `db_file`.
std::filesystem::path side_full_text_path(const std::filesystem::path& db_file);

class SideFullText {
 public:
  // Chunk text that may wait for the thread; `add` waits beyond it.
  static constexpr std::size_t kQueueBytes = 2u << 20;

  // Removes a scratch file left behind, starts the thread and waits until its
  // connection and table are ready. The caller holds the index's write lock
  // (its pass's transaction), so no other pass uses the scratch file. Fails
  // for a database without a file of its own (in memory, temporary), without
  // `chunks_fts`, or when the scratch database or the thread cannot be made;
  // nothing is left behind then.
  static Result<std::unique_ptr<SideFullText>> start(SqliteConnection& db);

  ~SideFullText();
  SideFullText(const SideFullText&) = delete;
  SideFullText& operator=(const SideFullText&) = delete;

  // One inserted chunk; ids must increase from call to call. Waits while the
  // queue is full. Once the thread has failed the chunk is dropped (`finish`
  // reports the failure).
  void add(std::int64_t id, std::string_view text, std::string_view heading);

  // Ends the input, waits for the thread and commits the scratch database;
  // the thread's failure, if any. Called once.
  Status finish();

  // Inside the caller's open write transaction on the connection `start`
  // was given, after a successful `finish`: the index's `chunks_fts` (which
  // must hold nothing) becomes the built one. On failure the caller rolls
  // its transaction back.
  Status install(SqliteConnection& db);

  // After the caller's transaction has ended (committed or rolled back):
  // detaches the scratch database from `db` if `install` attached it.
  void detach(SqliteConnection& db);

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Item {
    std::int64_t id;
    std::string text;
    std::string heading;
  };

  SideFullText(std::filesystem::path path, std::string table_sql);
  void run();
  Status build(SqliteConnection& side);
  void hand_over();
  void remove_scratch() const;

  const std::filesystem::path path_;
  const std::string table_sql_;  // the index's CREATE VIRTUAL TABLE text

  // The writer's chunks not yet handed over (`kHandOverBytes` at a time).
  static constexpr std::size_t kHandOverBytes = 256u << 10;
  std::vector<Item> pending_;
  std::size_t pending_bytes_ = 0;
  std::int64_t last_id_ = 0;
  bool out_of_order_ = false;
  bool finished_ = false;
  bool attached_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<Item>> queue_;  // under `mutex_`
  std::size_t queued_bytes_ = 0;         // under `mutex_`
  bool input_ended_ = false;             // under `mutex_`
  bool ready_ = false;           // under `mutex_`: the thread has opened its table (or failed)
  bool failed_ = false;          // under `mutex_`
  bool abandoned_ = false;       // under `mutex_`: the builder goes before `finish`
  Status status_ = ok_status();  // under `mutex_`: the thread's outcome
  std::thread thread_;
};

}  // namespace mvl
