#include "index/side_full_text.h"

#include "core/errors.h"

#include <fmt/format.h>

#include <algorithm>

#include <system_error>
#include <utility>

namespace mvl {
namespace {

constexpr const char* kSchemaName = "mvl_side_fts";
// The scratch connection's page cache: the table grows at its end, and
// FTS5's merges read back segments the file system keeps.
constexpr int kSideCacheKiB = 2 * 1024;
// FTS5's pending terms before it writes a segment (its default is 1 MiB);
// the hash takes about three times that in memory.
constexpr int kSideHashBytes = 4 << 20;
// The shadow tables that hold an FTS5 table's index with external content;
// `_config` stays the index's own (the same rows, made by the same text,
// without the build's own settings).
constexpr const char* kShadowTables[] = {"data", "idx", "docsize"};

}  // namespace

std::filesystem::path side_full_text_path(const std::filesystem::path& db_file) {
  std::filesystem::path path = db_file;
  path += ".fulltext-build";
  return path;
}

SideFullText::SideFullText(std::filesystem::path path, std::string table_sql)
    : path_(std::move(path)), table_sql_(std::move(table_sql)) {}

Result<std::unique_ptr<SideFullText>> SideFullText::start(SqliteConnection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return Error{"the index has no file of its own"};
  std::string table_sql;
  {
    MVL_ASSIGN_OR_RETURN(
        auto statement,
        db.prepare("SELECT sql FROM main.sqlite_master WHERE type='table' AND name='chunks_fts'"));
    MVL_ASSIGN_OR_RETURN(const bool found, statement.step());
    if (!found) return Error{"the index has no full-text table"};
    table_sql = statement.column_text(0);
  }
  std::unique_ptr<SideFullText> side(
      new SideFullText(side_full_text_path(file), std::move(table_sql)));
  // A scratch file of a process killed during its pass.
  for (const char* suffix : {"", "-journal"}) {
    std::filesystem::path leftover = side->path_;
    leftover += suffix;
    std::error_code ec;
    std::filesystem::remove(leftover, ec);
    if (ec) return Error{fmt::format("{}: {}", leftover.string(), io_error_to_string(ec))};
  }
  try {
    side->thread_ = std::thread(&SideFullText::run, side.get());
  } catch (const std::system_error& error) {
    return io_error(error.code());
  }
  std::unique_lock lock(side->mutex_);
  side->changed_.wait(lock, [&] { return side->ready_; });
  if (side->failed_) return side->status_.error_record();
  return side;
}

SideFullText::~SideFullText() {
  {
    std::lock_guard lock(mutex_);
    input_ended_ = true;
    abandoned_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  remove_scratch();
}

void SideFullText::remove_scratch() const {
  for (const char* suffix : {"", "-journal"}) {
    std::filesystem::path file = path_;
    file += suffix;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

void SideFullText::add(std::int64_t id, std::string_view text, std::string_view heading) {
  if (out_of_order_ || finished_) return;
  if (id <= last_id_) {
    out_of_order_ = true;
    pending_.clear();
    return;
  }
  last_id_ = id;
  pending_.push_back(Item{id, std::string(text), std::string(heading)});
  pending_bytes_ += text.size() + heading.size() + sizeof(Item);
  if (pending_bytes_ >= kHandOverBytes) hand_over();
}

void SideFullText::hand_over() {
  if (pending_.empty()) return;
  std::vector<Item> items;
  items.swap(pending_);
  const std::size_t bytes = std::exchange(pending_bytes_, 0);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || queued_bytes_ < kQueueBytes; });
  if (failed_) return;
  queue_.push_back(std::move(items));
  queued_bytes_ += bytes;
  lock.unlock();
  changed_.notify_all();
}

Status SideFullText::finish() {
  if (finished_) return Error{"the full-text build has already finished"};
  finished_ = true;
  if (!out_of_order_) hand_over();
  {
    std::lock_guard lock(mutex_);
    input_ended_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (out_of_order_) return Error{"chunk ids came out of order for the full-text build"};
  std::lock_guard lock(mutex_);
  return status_;
}

void SideFullText::run() {
  SqliteConnection side;
  Status opened = [&]() -> Status {
    MVL_ASSIGN_OR_RETURN(
        side, SqliteConnection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW));
    // A scratch file: nothing to recover after a crash, nothing to sync.
    MVL_TRY(side.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
                      std::to_string(kSideCacheKiB)));
    MVL_TRY(side.exec(table_sql_));
    // Fewer, larger first segments: less merging. Kept in the scratch
    // database's `chunks_fts_config` only, which `install` does not copy.
    MVL_TRY(side.exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('hashsize', " +
                      std::to_string(kSideHashBytes) + ")"));
    return side.exec("BEGIN");
  }();
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
    if (!opened.ok()) {
      failed_ = true;
      status_ = opened;
    }
  }
  changed_.notify_all();
  if (!opened.ok()) return;

  Status built = build(side);
  if (built.ok()) built = side.exec("COMMIT");
  side.close();
  {
    std::lock_guard lock(mutex_);
    if (!built.ok()) {
      failed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
    status_ = built;
  }
  changed_.notify_all();
}

// One statement for every row, without a statement journal (a single-row
// insert into a virtual table needs none): FTS5 then keeps its pending terms
// across the rows and writes a segment only when its hash is full.
Status SideFullText::build(SqliteConnection& side) {
  MVL_ASSIGN_OR_RETURN(
      auto insert, side.prepare("INSERT INTO chunks_fts(rowid, text, heading) VALUES(?1,?2,?3)"));
  for (;;) {
    std::vector<Item> items;
    std::size_t bytes = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || input_ended_; });
      if (abandoned_) return Error{"the full-text build was abandoned"};
      if (queue_.empty()) return ok_status();
      items = std::move(queue_.front());
      queue_.pop_front();
      for (const Item& item : items) bytes += item.text.size() + item.heading.size() + sizeof(Item);
    }
    for (const Item& item : items) {
      insert.reset();
      MVL_TRY(insert.bind_all(item.id, item.text, item.heading).run());
    }
    {
      std::lock_guard lock(mutex_);
      queued_bytes_ -= std::min(bytes, queued_bytes_);
    }
    changed_.notify_all();
  }
}

Status SideFullText::install(SqliteConnection& db) {
  if (!finished_) return Error{"the full-text build has not finished"};
  {
    // Never replace entries the index holds.
    MVL_ASSIGN_OR_RETURN(auto holds,
                         db.prepare("SELECT EXISTS(SELECT 1 FROM main.chunks_fts_docsize)"));
    MVL_ASSIGN_OR_RETURN(const bool row, holds.step());
    if (!row || holds.column_int64(0) != 0) return Error{"the full-text index is not empty"};
  }
  {
    MVL_ASSIGN_OR_RETURN(auto attach, db.prepare(fmt::format("ATTACH ?1 AS {}", kSchemaName)));
    MVL_TRY(attach.bind(1, path_.string()).run());
    attached_ = true;
  }
  // The table is made again so that no state FTS5 keeps for the connection
  // (the structure of the empty index) outlives the copy under it.
  MVL_TRY(db.exec("DROP TABLE main.chunks_fts"));
  MVL_TRY(db.exec(table_sql_));
  for (const char* shadow : kShadowTables) {
    MVL_TRY(db.exec(fmt::format(
        "DELETE FROM main.chunks_fts_{0}; INSERT INTO main.chunks_fts_{0} SELECT * FROM "
        "{1}.chunks_fts_{0}",
        shadow, kSchemaName)));
  }
  return ok_status();
}

void SideFullText::detach(SqliteConnection& db) {
  if (!std::exchange(attached_, false)) return;
  (void)db.exec(fmt::format("DETACH {}", kSchemaName));
}

}  // namespace mvl
