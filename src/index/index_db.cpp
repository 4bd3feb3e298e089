#include "index/index_db.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/log.h"
#include "files/lock_file.h"
#include "index/chunk.h"
#include "sqlite/vector_extension.h"
#include "workspace/guard.h"
#include "workspace/index_location.h"

#include <charconv>
#include <system_error>
#include <thread>

namespace mvl {
namespace {

// Run on every open; every statement leaves an existing database unchanged.
constexpr const char* kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS files (
  rel_path     TEXT PRIMARY KEY,
  content_hash TEXT NOT NULL,
  mtime        INTEGER,
  size         INTEGER,
  ext          TEXT,
  indexed_at   INTEGER,
  chunk_count  INTEGER DEFAULT 0,
  status       TEXT NOT NULL DEFAULT 'ok',
  skip_reason  TEXT
);
CREATE TABLE IF NOT EXISTS chunks (
  id         INTEGER PRIMARY KEY,
  rel_path   TEXT NOT NULL,
  heading    TEXT,
  ord        INTEGER,
  char_start INTEGER,
  char_end   INTEGER,
  text       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chunks_rel ON chunks(rel_path);
CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(
  text, heading,
  content='chunks', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS chunks_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text, heading) VALUES('delete', old.id, old.text, old.heading);
END;
CREATE TRIGGER IF NOT EXISTS chunks_au AFTER UPDATE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text, heading) VALUES('delete', old.id, old.text, old.heading);
  INSERT INTO chunks_fts(rowid, text, heading) VALUES (new.id, new.text, new.heading);
END;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS tombstones (
  source_uuid TEXT PRIMARY KEY,
  rel_path    TEXT NOT NULL,
  deleted_at  INTEGER NOT NULL
);
)sql";

// The insert trigger on its own: a pass that fills the full-text index of a
// batch's new chunks at once drops it inside its transaction and makes it
// again, word for word, before it commits.
constexpr const char* kChunkInsertTrigger =
    R"sql(CREATE TRIGGER IF NOT EXISTS chunks_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text, heading) VALUES (new.id, new.text, new.heading);
END;)sql";

constexpr const char* kEdgesSchema = R"sql(
CREATE TABLE IF NOT EXISTS edges (
  src_rel_path TEXT NOT NULL,
  kind         TEXT NOT NULL,
  dst_rel_path TEXT,
  raw_target   TEXT NOT NULL,
  strength     TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_edges_src ON edges(src_rel_path);
CREATE INDEX IF NOT EXISTS idx_edges_dst ON edges(dst_rel_path);
)sql";

// The indexes over `chunks` and `edges` beside their row ids, as the
// schema and the migration make them (each statement word for word). A pass
// into an empty index drops them inside its transaction and makes them again
// from the finished tables before it commits: sorting every key once costs
// far less than inserting the keys of each row, in walk order, into b-trees
// that outgrow the page cache.
constexpr const char* kSecondaryIndexes[][2] = {
    {"idx_chunks_rel", "CREATE INDEX IF NOT EXISTS idx_chunks_rel ON chunks(rel_path)"},
    {"idx_chunks_uuid",
     "CREATE INDEX IF NOT EXISTS idx_chunks_uuid ON chunks(rel_path, source_uuid)"},
    {"idx_edges_src", "CREATE INDEX IF NOT EXISTS idx_edges_src ON edges(src_rel_path)"},
    {"idx_edges_dst", "CREATE INDEX IF NOT EXISTS idx_edges_dst ON edges(dst_rel_path)"},
};

// An unsigned 32-bit decimal number with an optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Adds a column of that name and type; a column that is
// already there (a half-finished earlier migration) is left as it is.
Status add_column(SqliteConnection& db, const char* table, const char* name, const char* type) {
  if (db.has_column(table, name)) return ok_status();
  return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, name, type));
}

}  // namespace

std::optional<std::string> project_folder_problem(std::string_view given) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(std::string(given), ec);
  if (std::filesystem::is_directory(status)) return std::nullopt;
  if (!std::filesystem::exists(status)) return "project dir not found: " + std::string(given);
  return "not a folder: " + std::string(given) +
         " (--project takes the project's folder, not a file in it)";
}

std::filesystem::path index_db_path(const std::filesystem::path& project_dir) {
  return index_db_dir(project_dir) / "index" / "knowledge.db";
}

namespace {

bool is_busy_error(const Error& error) { return error.code == ErrorCode::database_busy; }

// An index whose full-text table is gone while the triggers that keep it
// in step remain cannot be repaired in place (a new, empty full-text table
// makes every delete of a chunk fail); it counts as damaged.
Status check_not_damaged(SqliteConnection& db) {
  auto statement = db.prepare(
      "SELECT count(*) FILTER (WHERE type='trigger'), count(*) FILTER (WHERE name='chunks_fts') "
      "FROM sqlite_master WHERE name IN ('chunks_ai','chunks_ad','chunks_au','chunks_fts')");
  MVL_TRY(statement);
  auto row = statement->step();
  MVL_TRY(row);
  if (*row && statement->column_int64(0) > 0 && statement->column_int64(1) == 0) {
    return sql_error(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + " (chunks_fts missing)",
                     SQLITE_CORRUPT);
  }
  return ok_status();
}

// The columns every writer and reader relies on, table by table. An index
// that lacks one (a table dropped and made again bare, a file from another
// program) cannot be migrated in place and counts as damaged.
constexpr const char* kRequiredColumns[][2] = {
    {"files",
     "rel_path, content_hash, mtime, size, ext, indexed_at, chunk_count, status, skip_reason, "
     "type, state, resource"},
    {"chunks",
     "id, rel_path, heading, ord, char_start, char_end, text, source_uuid, filed_at, section"},
    {"edges", "src_rel_path, kind, dst_rel_path, raw_target, strength"},
    {"tombstones", "source_uuid, rel_path, deleted_at"},
    {"meta", "key, value"},
};

Error incomplete_schema_error(const std::string& what) {
  return sql_error(
      std::string(sqlite3_errstr(SQLITE_CORRUPT)) + " (schema incomplete: " + what + ")",
      SQLITE_CORRUPT);
}

// Every table of kRequiredColumns, or only those the readers query.
enum class SchemaTables { all, readers };

Status check_schema_complete(SqliteConnection& db, SchemaTables which = SchemaTables::all) {
  for (const auto& [table, columns] : kRequiredColumns) {
    // The writers' own tables (tombstones, meta) are made again in place by
    // the next writer.
    const std::string_view name = table;
    if (which == SchemaTables::readers && name != "files" && name != "chunks" && name != "edges")
      continue;
    auto statement = db.prepare(std::string("SELECT ") + columns + " FROM " + table + " LIMIT 0");
    if (!statement.ok()) return incomplete_schema_error(statement.error());
  }
  return ok_status();
}

// One open: the busy time-out first, then the schema in one write
// transaction taken at its start, so that processes creating the same new
// database one after another wait for each other instead of failing.
Result<SqliteConnection> open_once(const std::filesystem::path& path) {
  auto opened = SqliteConnection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened.ok()) return opened;
  SqliteConnection db = std::move(opened).value();
  MVL_TRY(db.set_busy_timeout(kIndexBusyTimeoutMs));
  MVL_TRY(db.exec("PRAGMA journal_mode=WAL;"));
  MVL_TRY(check_not_damaged(db));
  MVL_TRY(db.exec("BEGIN IMMEDIATE"));
  Status schema = db.exec(kBaseSchema);
  if (schema.ok()) schema = db.exec(kChunkInsertTrigger);
  if (schema.ok()) schema = migrate_index_schema(db);
  if (schema.ok()) schema = check_schema_complete(db);
  if (schema.ok()) schema = db.exec("COMMIT");
  if (!schema.ok()) {
    (void)db.exec("ROLLBACK");
    // A statement of the schema that meets a table without a column it
    // names (an index over it) says so in SQLite's words; the check of the
    // columns has said so already.
    const std::string& error = schema.error();
    if (!is_corruption_error(schema.error_record()) &&
        (error.find("no such column") != std::string::npos ||
         error.find("no such table") != std::string::npos)) {
      return incomplete_schema_error(error);
    }
    return std::move(schema).take_error();
  }
  return db;
}

}  // namespace

Status check_index_file_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ok_status();  // made by the open
  if (S_ISREG(st.st_mode)) return ok_status();
  const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                     : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                  : "not a regular file";
  return Error{"index database is " + std::string(kind) + ", not a file: " + path.string()};
}

bool is_corruption_error(const Error& error) { return error.code == ErrorCode::database_damaged; }

Status check_index_readable(SqliteConnection& db) {
  auto tables = db.prepare("SELECT count(*) FROM sqlite_master WHERE type='table'");
  MVL_TRY(tables);
  auto row = tables->step();
  MVL_TRY(row);
  if (!*row || tables->column_int64(0) == 0) return ok_status();  // not built yet
  // An index of an earlier version is brought up to date by its next
  // writer, not set aside: its columns are not checked here.
  const auto version = meta_get(db, "schema_version");
  const auto parsed = version ? parse_u32(*version) : std::nullopt;
  if (!parsed || *parsed < kIndexSchemaVersion) return ok_status();
  MVL_TRY(check_schema_complete(db, SchemaTables::readers));
  auto fts = db.prepare("SELECT rowid FROM chunks_fts LIMIT 0");
  if (!fts.ok()) return incomplete_schema_error(fts.error());
  return ok_status();
}

std::optional<IndexFileIdentity> index_file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IndexFileIdentity{static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

// Openers hold "<name>.lock" shared while they open the database; setting
// it aside holds it exclusively. So no connection is open on a damaged file
// while it and its journal files are renamed: a connection that opened the
// old file would otherwise open the journal files by name and find the new
// index's, and both would read each other's pages as damage.
Result<UniqueFd> lock_index_file(const std::filesystem::path& path, files::LockMode mode) {
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  return files::lock_file(
      lock_path, std::chrono::seconds(10),
      "index_repair_busy: another program is replacing " + path.filename().string(), mode);
}

}  // namespace

Result<std::optional<std::filesystem::path>> set_aside_damaged_index(
    const std::filesystem::path& path, std::optional<IndexFileIdentity> found) {
  MVL_ASSIGN_OR_RETURN(UniqueFd lock, lock_index_file(path, files::LockMode::exclusive));
  if (found && index_file_identity(path) != found) return std::optional<std::filesystem::path>();
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::filesystem::path aside = path;
  aside += ".damaged-" + std::to_string(stamp);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) return io_error(ec);
  // The journal files belong to the damaged database, never to the new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path side = path;
    side += suffix;
    std::filesystem::path side_aside = aside;
    side_aside += suffix;
    std::filesystem::rename(side, side_aside, ec);
  }
  log_line("[index] damaged index database set aside as {}; a new one is built", aside.string());
  return std::optional<std::filesystem::path>(aside);
}

Result<SqliteConnection> open_index_db(const std::filesystem::path& path) {
  // A missing extension is logged by the registration; the database still
  // serves keyword search.
  (void)register_vector_extension();

  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  MVL_TRY(check_index_file_kind(path));
  constexpr int kAttempts = 5;
  bool repaired = false;
  for (int attempt = 1;; ++attempt) {
    std::optional<IndexFileIdentity> opened;
    auto db = [&]() -> Result<SqliteConnection> {
      // An in-memory database has no file to set aside, and no lock file
      // is made for it in the working folder.
      if (path == ":memory:") return open_once(path);
      auto shared = lock_index_file(path, files::LockMode::shared);
      // Only a repair in progress makes the lock wait; a folder where no
      // lock file can be made is opened without it.
      if (!shared.ok() && shared.error_record().code == ErrorCode::lock_timeout)
        return std::move(shared).take_error();
      opened = index_file_identity(path);
      return open_once(path);
    }();
    if (db.ok()) return db;
    // A writer that created the file a moment ago may still hold it while
    // switching its journal: wait a little and open again.
    if (is_busy_error(db.error_record()) && attempt < kAttempts) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      continue;
    }
    // The index is derived data: a damaged one is set aside and built anew.
    if (is_corruption_error(db.error_record()) && !repaired) {
      log_line("[index] {}: {}", path.string(), db.error());
      // Another opener may have set it aside and made a new one meanwhile:
      // then the new one is opened.
      auto aside = set_aside_damaged_index(path, opened);
      if (!aside.ok()) return db;
      repaired = true;
      continue;
    }
    return db;
  }
}

Result<SqliteConnection> open_project_index(const std::filesystem::path& workspace_root,
                                            const std::filesystem::path& project_dir) {
  MVL_ASSIGN_OR_RETURN(auto opened, open_index_db(index_db_path(project_dir)));
  MVL_TRY(stamp_index_ids(opened, workspace_root, project_dir));
  return opened;
}

// The identifiers are the keys `index_db_dir` names folders by, so the
// project's identifier equals the name of its folder under the index root.
Status stamp_index_ids(SqliteConnection& db, const std::filesystem::path& workspace_root,
                       const std::filesystem::path& project_dir) {
  if (!meta_get(db, "workspace_id"))
    MVL_TRY(meta_set(db, "workspace_id", project_key(workspace_root)));
  if (!meta_get(db, "project_id")) MVL_TRY(meta_set(db, "project_id", project_key(project_dir)));
  return ok_status();
}

// Each statement commits by itself. Only a column that is already there is
// passed over; any other failure stops before the version is written, so a
// database left half-migrated (by a crash or a failed step) still reads
// below version 3 and repeats the steps on its next open.
Status migrate_index_schema(SqliteConnection& db) {
  auto version = meta_get(db, "schema_version");
  auto parsed = version ? parse_u32(*version) : std::nullopt;
  if (!parsed || *parsed < kIndexSchemaVersion) {
    MVL_TRY(add_column(db, "chunks", "source_uuid", "TEXT"));
    MVL_TRY(add_column(db, "chunks", "filed_at", "INTEGER"));
    MVL_TRY(add_column(db, "chunks", "section", "TEXT"));
    MVL_TRY(db.exec("CREATE INDEX IF NOT EXISTS idx_chunks_uuid ON chunks(rel_path, source_uuid)"));
    MVL_TRY(add_column(db, "files", "type", "TEXT"));
    MVL_TRY(add_column(db, "files", "state", "TEXT"));
    MVL_TRY(db.exec(kEdgesSchema));
    MVL_TRY(add_column(db, "files", "resource", "TEXT"));
    // Every known file is indexed again at the next pass.
    MVL_TRY(db.exec("UPDATE files SET content_hash=''"));
    MVL_TRY(meta_set(db, "schema_version", std::to_string(kIndexSchemaVersion)));
  }
  return meta_set(db, "chunker_version", kChunkerVersion);
}

Status drop_chunk_insert_trigger(SqliteConnection& db) {
  return db.exec("DROP TRIGGER IF EXISTS chunks_ai");
}

Status restore_chunk_insert_trigger(SqliteConnection& db) { return db.exec(kChunkInsertTrigger); }

Status drop_secondary_indexes(SqliteConnection& db) {
  for (const auto& [name, sql] : kSecondaryIndexes)
    MVL_TRY(db.exec(std::string("DROP INDEX IF EXISTS ") + name));
  return ok_status();
}

Status restore_secondary_indexes(SqliteConnection& db) {
  for (const auto& [name, sql] : kSecondaryIndexes) MVL_TRY(db.exec(sql));
  return ok_status();
}

std::optional<std::string> meta_get(SqliteConnection& db, std::string_view key) {
  auto statement = db.prepare_cached("SELECT value FROM meta WHERE key=?1");
  if (!statement.ok()) return std::nullopt;
  statement->bind(1, key);
  auto row = statement->step();
  if (!row.ok() || !*row) return std::nullopt;
  return statement->column_optional_text(0);
}

Status meta_set(SqliteConnection& db, std::string_view key, std::string_view value) {
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2"));
  return statement.bind_all(key, value).run();
}

std::int64_t unix_secs(std::chrono::system_clock::time_point time) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::int64_t unix_now_secs() { return unix_secs(std::chrono::system_clock::now()); }

}  // namespace mvl
