#include "index/index_db.h"

#include "index/chunk.h"
#include "index/vector_extension.h"
#include "index/location.h"
#include "workspace/guard.h"

#include <charconv>
#include <system_error>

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
constexpr const char* kChunkInsertTrigger = R"sql(CREATE TRIGGER IF NOT EXISTS chunks_ai AFTER INSERT ON chunks BEGIN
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

// An unsigned 32-bit decimal number with an optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Adds a column; a column that is already there (a half-finished earlier
// migration) is no error.
Status add_column(SqliteConnection& db, const char* statement) {
  Status added = db.exec(statement);
  if (!added.ok() && added.error().find("duplicate column") != std::string::npos) return ok_status();
  return added;
}

}  // namespace

std::filesystem::path index_db_path(const std::filesystem::path& project_dir) {
  return index_db_dir(project_dir) / "index" / "knowledge.db";
}

Result<SqliteConnection> open_index_db(const std::filesystem::path& path) {
  // A missing extension is logged by the registration; the database still
  // serves keyword search.
  (void)register_vector_extension();

  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  MVL_ASSIGN_OR_RETURN(SqliteConnection db,
                       SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                        SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  MVL_TRY(db.set_busy_timeout(kIndexBusyTimeoutMs));
  MVL_TRY(db.exec("PRAGMA journal_mode=WAL;"));
  MVL_TRY(db.exec(kBaseSchema));
  MVL_TRY(db.exec(kChunkInsertTrigger));
  MVL_TRY(migrate_index_schema(db));
  return db;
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
  if (!meta_get(db, "workspace_id")) MVL_TRY(meta_set(db, "workspace_id", project_key(workspace_root)));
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
    MVL_TRY(add_column(db, "ALTER TABLE chunks ADD COLUMN source_uuid TEXT"));
    MVL_TRY(add_column(db, "ALTER TABLE chunks ADD COLUMN filed_at INTEGER"));
    MVL_TRY(add_column(db, "ALTER TABLE chunks ADD COLUMN section TEXT"));
    MVL_TRY(db.exec("CREATE INDEX IF NOT EXISTS idx_chunks_uuid ON chunks(rel_path, source_uuid)"));
    MVL_TRY(add_column(db, "ALTER TABLE files ADD COLUMN type TEXT"));
    MVL_TRY(add_column(db, "ALTER TABLE files ADD COLUMN state TEXT"));
    MVL_TRY(db.exec(kEdgesSchema));
    MVL_TRY(add_column(db, "ALTER TABLE files ADD COLUMN resource TEXT"));
    // Every known file is indexed again at the next pass.
    MVL_TRY(db.exec("UPDATE files SET content_hash=''"));
    MVL_TRY(meta_set(db, "schema_version", std::to_string(kIndexSchemaVersion)));
  }
  return meta_set(db, "chunker_version", kChunkerVersion);
}

Status drop_chunk_insert_trigger(SqliteConnection& db) { return db.exec("DROP TRIGGER IF EXISTS chunks_ai"); }

Status restore_chunk_insert_trigger(SqliteConnection& db) { return db.exec(kChunkInsertTrigger); }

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
      db.prepare_cached("INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2"));
  return statement.bind_all(key, value).run();
}

std::int64_t unix_secs(std::chrono::system_clock::time_point time) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::int64_t unix_now_secs() { return unix_secs(std::chrono::system_clock::now()); }

}  // namespace mvl
