/*
 * Keeps, per project, an SQLite table that maps each relative path to the remote hash last
 * recorded for it, the base a sync compares against. open_crew_store comes first: it brings over a
 * store from the old place inside the project and creates the table. load_remote_state then reads
 * the table into a map, and record_remote_state writes back the outcome of each step and adds its
 * counts to the summary. remove_crew_store clears both the old and the current place.
 */
#include "sync/store.h"

#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "core/errors.h"
#include "index/location.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Runs on every open, so each statement must be harmless on a store that already exists.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;\n"
    "         CREATE TABLE IF NOT EXISTS remote (\n"
    "            rel_path  TEXT PRIMARY KEY,\n"
    "            remote_hash TEXT NOT NULL,\n"
    "            synced_at INTEGER NOT NULL\n"
    "         );";

// One row per path: a second record for the same path replaces its hash and time.
constexpr const char* kUpsert =
    "INSERT INTO remote(rel_path, remote_hash, synced_at) VALUES(?1, ?2, ?3)\n"
    "         ON CONFLICT(rel_path) DO UPDATE SET remote_hash=?2, synced_at=?3";

constexpr const char* kDelete = "DELETE FROM remote WHERE rel_path=?1";

// The database and the two companions SQLite keeps beside it in WAL mode. A leftover log must not
// outlive its database, so the three are removed together.
constexpr const char* kStoreFiles[] = {"crew.db", "crew.db-wal", "crew.db-shm"};

// NOMUTEX turns off SQLite's own lock on the connection, so two threads must never use one
// connection at the same time.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Folds the legacy store's write-ahead log into its main file, so that the
// copy of the main file alone carries every committed row.
Status checkpoint_legacy(const fs::path& legacy) {
  // Opened without the create flag, so a file that has vanished gives an error and not a new empty
  // store.
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, SqliteConnection::open(legacy, SQLITE_OPEN_READWRITE));
  MVL_TRY(db.set_busy_timeout(5000));
  return db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

Status move_legacy_store(const fs::path& project, const fs::path& store) {
  std::error_code ec;
  const fs::path legacy_dir = project / ".mervoline";
  const fs::path legacy = legacy_dir / "crew.db";
  // An existing store in the new place wins, and the legacy one is then left as it is.
  if (fs::exists(store, ec) || !fs::is_regular_file(legacy, ec)) return ok_status();
  MVL_TRY(checkpoint_legacy(legacy));
  fs::copy_file(legacy, store, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error{io_error_to_string(ec)};
  // Reached only after a successful copy, so a failed copy leaves the legacy files in place.
  // Errors here are ignored because the new store now takes precedence.
  for (const char* name : kStoreFiles) fs::remove(legacy_dir / name, ec);
  return ok_status();
}

}  // namespace

Result<SqliteConnection> open_crew_store(const fs::path& project) {
  const fs::path store = crew_db_path(project);
  std::error_code ec;
  fs::create_directories(store.parent_path(), ec);
  if (ec) return Error{io_error_to_string(ec)};
  // Must come before the open below, which creates the file: the move would then find a store in
  // place and leave the old rows behind.
  MVL_TRY(move_legacy_store(project, store));
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, SqliteConnection::open(store, kOpenFlags));
  MVL_TRY(db.set_busy_timeout(5000));
  MVL_TRY(db.exec(kSchema));
  return db;
}

// A row that cannot be read fails the whole load, since a map with missing rows would pass for a
// complete one.
Result<BaseMap> load_remote_state(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(SqliteStatement select, db.prepare("SELECT rel_path, remote_hash FROM remote"));
  BaseMap out;
  while (true) {
    MVL_ASSIGN_OR_RETURN(bool row, select.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(std::string path, select.checked_text(0));
    MVL_ASSIGN_OR_RETURN(std::string hash, select.checked_text(1));
    out.insert_or_assign(std::move(path), std::move(hash));
  }
  return out;
}

// The counts are added only after the database writes succeeded, so a failed write leaves the
// summary unchanged. The removal runs last and wins if an outcome sets and forgets the same path.
Status record_remote_state(SqliteConnection& db, CrewSyncSummary& summary, const CrewStepOutcome& outcome,
                           std::int64_t now) {
  if (outcome.set_base) {
    MVL_ASSIGN_OR_RETURN(SqliteStatement upsert, db.prepare_cached(kUpsert));
    upsert.bind_all(outcome.set_base->first, outcome.set_base->second, now);
    MVL_TRY(upsert.run());
  }
  if (outcome.forget_base) {
    MVL_ASSIGN_OR_RETURN(SqliteStatement remove, db.prepare_cached(kDelete));
    remove.bind_all(*outcome.forget_base);
    MVL_TRY(remove.run());
  }
  summary.uploaded += outcome.uploaded;
  summary.downloaded += outcome.downloaded;
  summary.deleted += outcome.deleted;
  summary.conflicts += outcome.conflicts;
  return ok_status();
}

Status remove_crew_store(const fs::path& project) {
  std::error_code ec;
  // The legacy files must really go, and a failure is reported: open_crew_store would otherwise
  // bring an old crew.db back as the new store.
  for (const char* name : kStoreFiles) {
    const fs::path legacy = project / ".mervoline" / name;
    if (!fs::exists(legacy, ec)) continue;
    if (!fs::remove(legacy, ec) && ec) {
      return Error{std::string("reset_base ") + name + ": " + io_error_to_string(ec)};
    }
  }
  const fs::path store = crew_db_path(project);
  for (const char* name : kStoreFiles) fs::remove(store.parent_path() / name, ec);
  return ok_status();
}

}  // namespace mvl
