/*
 * Keeps what a project's folder and the portal last agreed on in an SQLite file, and decides
 * whether those records may still be believed. A sync first takes `SyncRunLock`, then opens the
 * store, which moves in a legacy file, sets a damaged one aside and compares the stored identity
 * with the folder's. The run then settles leftover placings and reads bases and conflicts into
 * maps; each step's outcome is written back as it finishes. A wrong base is worse than a missing
 * one, since it can pass for a deletion, so doubtful bases are dropped and the run merges both
 * sides.
 */
#include "project_sync/store.h"

#include <sqlite3.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/log.h"
#include "files/lock_file.h"
#include "files/root.h"
#include "workspace/index_location.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Run on every open, so each table is created only if missing and existing rows stay. `remote`
// holds the bases, `conflict` the files held in conflict, `placing` the downloads noted but not
// yet confirmed. `identity` is a plain key and value table, so that it loads into one map and is
// compared as a whole.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;\n"
    "         CREATE TABLE IF NOT EXISTS remote (\n"
    "            rel_path  TEXT PRIMARY KEY,\n"
    "            remote_hash TEXT NOT NULL,\n"
    "            synced_at INTEGER NOT NULL\n"
    "         );\n"
    "         CREATE TABLE IF NOT EXISTS conflict (\n"
    "            rel_path    TEXT PRIMARY KEY,\n"
    "            server_hash TEXT NOT NULL,\n"
    "            copy_path   TEXT NOT NULL\n"
    "         );\n"
    "         CREATE TABLE IF NOT EXISTS placing (\n"
    "            rel_path    TEXT PRIMARY KEY,\n"
    "            server_hash TEXT NOT NULL\n"
    "         );\n"
    "         CREATE TABLE IF NOT EXISTS identity (\n"
    "            key   TEXT PRIMARY KEY,\n"
    "            value TEXT NOT NULL\n"
    "         );";

constexpr const char* kUpsert =
    "INSERT INTO remote(rel_path, remote_hash, synced_at) VALUES(?1, ?2, ?3)\n"
    "         ON CONFLICT(rel_path) DO UPDATE SET remote_hash=?2, synced_at=?3";

constexpr const char* kDelete = "DELETE FROM remote WHERE rel_path=?1";

constexpr const char* kUpsertConflict =
    "INSERT INTO conflict(rel_path, server_hash, copy_path) VALUES(?1, ?2, ?3)\n"
    "         ON CONFLICT(rel_path) DO UPDATE SET server_hash=?2, copy_path=?3";

constexpr const char* kDeleteConflict = "DELETE FROM conflict WHERE rel_path=?1";

constexpr const char* kUpsertPlacing =
    "INSERT INTO placing(rel_path, server_hash) VALUES(?1, ?2)\n"
    "         ON CONFLICT(rel_path) DO UPDATE SET server_hash=?2";

constexpr const char* kDeletePlacing = "DELETE FROM placing WHERE rel_path=?1";

// The main file and the two journal files SQLite keeps beside it in WAL mode; they are moved, set
// aside and removed together, because a -wal file must not meet a different main file. "crew.lock"
// is left out on purpose: were it replaced while a run holds it, a second run could lock the new
// file and both would proceed.
constexpr const char* kStoreFiles[] = {"crew.db", "crew.db-wal", "crew.db-shm"};

// NOMUTEX turns off SQLite's own lock on the connection, so one connection must never be used by
// two threads at once.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Folds the legacy store's write-ahead log into its main file, so that the
// copy of the main file alone carries every committed row.
Status checkpoint_legacy(const fs::path& legacy) {
  // Opened without the create flag: if the legacy file has vanished meanwhile, this is an error
  // and not a new empty database. The connection ends with this function, before the caller copies
  // the file.
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, SqliteConnection::open(legacy, SQLITE_OPEN_READWRITE));
  MVL_TRY(db.set_busy_timeout(5000));
  return db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

// Whether a legacy store was moved.
Result<bool> move_legacy_store(const fs::path& project, const fs::path& store) {
  std::error_code ec;
  const fs::path legacy_dir = project / ".mervoline";
  const fs::path legacy = legacy_dir / "crew.db";
  // A store already at the new place wins and the legacy file is left alone, so newer bases are
  // never overwritten by older ones.
  if (fs::exists(store, ec) || !fs::is_regular_file(legacy, ec)) return false;
  MVL_TRY(checkpoint_legacy(legacy));
  fs::copy_file(legacy, store, fs::copy_options::overwrite_existing, ec);
  if (ec) return io_error(ec);
  // Deleted only after the copy succeeded. A failed deletion does no harm to later opens, because
  // the store now exists and the check above returns early.
  for (const char* name : kStoreFiles) (void)files::remove_file(project, legacy_dir / name);
  return true;
}

// The order matters: the legacy store is moved before SQLite opens the path, since opening creates
// "crew.db" and the move would then find a store in place and do nothing. `moved_legacy` is set
// before the open, so a second call replaces what the first one reported.
Result<SqliteConnection> open_store_file(const fs::path& project, bool* moved_legacy) {
  const fs::path store = crew_db_path(project);
  std::error_code ec;
  fs::create_directories(store.parent_path(), ec);
  if (ec) return io_error(ec);
  MVL_ASSIGN_OR_RETURN(bool moved, move_legacy_store(project, store));
  if (moved_legacy != nullptr) *moved_legacy = moved;
  MVL_ASSIGN_OR_RETURN(SqliteConnection db, SqliteConnection::open(store, kOpenFlags));
  MVL_TRY(db.set_busy_timeout(5000));
  MVL_TRY(db.exec(kSchema));
  return db;
}

// Counted in hex digits: 32 digits stand for 16 random bytes.
constexpr std::size_t kFolderIdLength = 32;

// Accepts exactly what `new_folder_id` produces. Upper-case digits or another length count as no
// id, and the caller then writes a fresh one.
bool valid_folder_id(std::string_view id) {
  if (id.size() != kFolderIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// `getrandom` may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
// on from `got` until all 16 are there. Each byte gives two digits, high half first: 0xA7 becomes
// "a7", 0x05 becomes "05".
Result<std::string> new_folder_id() {
  unsigned char bytes[kFolderIdLength / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"sync identity: " + os_error_text(errno)};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// The id written into the folder, absent when there is none (or it is not
// one of ours).
std::optional<std::string> read_folder_id(const files::Root& project) {
  // A read that fails for whatever reason counts as no id. The sync then makes a new one, which
  // costs the old bases but cannot cause a deletion.
  Result<std::string> text = project.read_text(".mervoline/sync-id", 4096, files::Links::none);
  if (!text.ok()) return std::nullopt;
  // The id is written with a line end, which must go before the check: 32 digits and a newline are
  // 33 characters and would be refused.
  std::string id = text.value();
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  if (!valid_folder_id(id)) return std::nullopt;
  return id;
}

// Asks the open handle and not the path, so the answer is about the folder being held even if the
// path names another one by now.
Result<std::string> folder_inode(const files::Root& project) {
  struct stat st {};
  if (::fstat(project.fd(), &st) != 0) return Error{"sync identity: " + os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) return Error{"sync identity: not a folder"};
  return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

using IdentityRows = std::unordered_map<std::string, std::string>;

// A new store gives an empty map, which can never equal the three entries a sync expects, so it is
// treated like a foreign one.
Result<IdentityRows> load_identity(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(SqliteStatement select, db.prepare("SELECT key, value FROM identity"));
  IdentityRows rows;
  while (true) {
    MVL_ASSIGN_OR_RETURN(bool row, select.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(std::string key, select.checked_text(0));
    MVL_ASSIGN_OR_RETURN(std::string value, select.checked_text(1));
    rows.insert_or_assign(std::move(key), std::move(value));
  }
  return rows;
}

// Replaces the identity rows; with `forget_bases`, in the same transaction
// every base row goes too.
Status stamp_identity(SqliteConnection& db, const IdentityRows& identity, bool forget_bases) {
  // Dropping the bases and stamping the identity must succeed or fail together. If the new
  // identity were stored while the old bases stayed, the next run would find a match and trust
  // bases of another folder.
  MVL_ASSIGN_OR_RETURN(SqliteTransaction tx, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  if (forget_bases) MVL_TRY(db.exec("DELETE FROM remote;"));
  MVL_TRY(db.exec("DELETE FROM identity;"));
  for (const auto& [key, value] : identity) {
    MVL_ASSIGN_OR_RETURN(SqliteStatement insert,
                         db.prepare("INSERT INTO identity(key, value) VALUES(?1, ?2)"));
    insert.bind_all(key, value);
    MVL_TRY(insert.run());
  }
  return tx.commit();
}

// Damaged, or no database file can be opened at its path (a folder, a
// file without access): SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CANTOPEN.
bool store_damaged(const Error& error) {
  // Other failures, such as a busy database, do not count as damage: the store may be sound, and
  // setting it aside would throw away good bases. Failure to open is recognised by its message,
  // compared with SQLite's own text for that code.
  return error.code == ErrorCode::database_damaged ||
         error.message == sqlite3_errstr(SQLITE_CANTOPEN);
}

// Renames the store (and its journal files) to "crew.db.damaged-<ms>"
// beside it; the caller holds the project's run lock, so no other run has
// it open.
Status set_aside_damaged_store(const fs::path& project, std::string_view why) {
  const fs::path store = crew_db_path(project);
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // One suffix for all the files keeps a set together: "crew.db-wal" becomes
  // "crew.db-wal.damaged-1700000000000" beside "crew.db.damaged-1700000000000".
  const std::string suffix = ".damaged-" + std::to_string(stamp);
  std::error_code ec;
  for (const char* name : kStoreFiles) {
    const fs::path from = store.parent_path() / name;
    // Looks at the entry itself and not at a link's target, so a dangling link in the store's
    // place is moved aside too.
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    fs::path to = from;
    to += suffix;
    if (Status moved = files::rename_file(store.parent_path(), from, to); !moved.ok()) {
      return moved.error_record().reworded(
          fmt::format("sync store {} is damaged ({}) and cannot be set aside: {}", from.string(),
                      why, moved.error()));
    }
  }
  log_line("[crew] sync store {} is damaged ({}): set aside as crew.db{}; the sync starts afresh",
           store.string(), why, suffix);
  return ok_status();
}

}  // namespace

fs::path sync_identity_path(const fs::path& project) { return project / ".mervoline" / "sync-id"; }

Result<SqliteConnection> open_crew_store(const fs::path& project) {
  return open_store_file(project, nullptr);
}

// Opens the store, then compares its identity with the folder as it is now. The caller must hold
// the run lock, because a damaged store may be renamed here.
Result<SqliteConnection> open_crew_sync_store(const fs::path& project, std::int64_t cloud_id) {
  bool moved_legacy = false;
  IdentityRows stored;
  // Reading the identity is part of the attempt, as damage may show only when rows are read.
  // `stored` is assigned only on success, so it stays empty after a failed read.
  auto open_and_read = [&]() -> Result<SqliteConnection> {
    MVL_ASSIGN_OR_RETURN(SqliteConnection opened, open_store_file(project, &moved_legacy));
    MVL_ASSIGN_OR_RETURN(stored, load_identity(opened));
    return opened;
  };
  Result<SqliteConnection> opened = open_and_read();
  if (!opened.ok() && store_damaged(opened.error_record())) {
    // The store only remembers agreements: without it the run starts as a
    // first sync from the files and the portal's list.
    MVL_TRY(set_aside_damaged_store(project, opened.error()));
    // One retry only: if the fresh store cannot be opened either, that error goes to the caller.
    opened = open_and_read();
  }
  if (!opened.ok()) return std::move(opened).take_error();
  SqliteConnection db = std::move(opened).value();
  // The inode, the id and a newly written id file all go through this one handle, so they concern
  // the same folder even if the path changes hands meanwhile.
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(project));
  MVL_ASSIGN_OR_RETURN(std::string inode, folder_inode(held));
  std::optional<std::string> folder_id = read_folder_id(held);

  // Inode and id cover different cases. A copied folder carries the same sync-id but has another
  // inode; a folder removed and made again may get the old inode back but has no sync-id. The
  // cloud id tells apart two team copies of one folder.
  IdentityRows wanted;
  wanted["cloud_id"] = std::to_string(cloud_id);
  wanted["folder_inode"] = inode;
  if (folder_id) {
    wanted["folder_id"] = *folder_id;
    if (stored == wanted) return db;
  } else {
    // With no id in the folder nothing can match, so the stored identity is not compared and a new
    // id is made.
    MVL_ASSIGN_OR_RETURN(std::string fresh, new_folder_id());
    if (Status made = held.make_folders(".mervoline", files::Links::none); !made.ok()) {
      return made.error_record().prefixed("sync identity: ");
    }
    MVL_TRY(held.write(".mervoline/sync-id", fresh + "\n", files::WriteOptions::no_links()));
    wanted["folder_id"] = std::move(fresh);
  }
  // A store that lay inside the folder itself belongs to it; any other store
  // without a matching identity was written for another folder or another
  // team copy, and its bases would turn every file missing here into a
  // deletion on the portal.
  const bool keep_bases = moved_legacy && stored.empty();
  if (!keep_bases) {
    log_line("[crew] sync store of '{}' belongs to another folder or team copy: starting afresh",
             project.filename().string());
  }
  MVL_TRY(stamp_identity(db, wanted, !keep_bases));
  return db;
}

// A file absent from this map looks as if it had never been agreed on, so a failed step returns
// the error and not the rows read so far.
Result<BaseMap> load_remote_state(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(SqliteStatement select,
                       db.prepare("SELECT rel_path, remote_hash FROM remote"));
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

Result<PathMap<CrewConflict>> load_conflicts(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(SqliteStatement select,
                       db.prepare("SELECT rel_path, server_hash, copy_path FROM conflict"));
  PathMap<CrewConflict> out;
  while (true) {
    MVL_ASSIGN_OR_RETURN(bool row, select.step());
    if (!row) break;
    CrewConflict conflict;
    MVL_ASSIGN_OR_RETURN(conflict.rel_path, select.checked_text(0));
    MVL_ASSIGN_OR_RETURN(conflict.server_hash, select.checked_text(1));
    MVL_ASSIGN_OR_RETURN(conflict.copy_path, select.checked_text(2));
    // Copied before the next line moves the whole conflict, its `rel_path` included.
    std::string key = conflict.rel_path;
    out.insert_or_assign(std::move(key), std::move(conflict));
  }
  return out;
}

// Example: the base is h1, the copy holds h2, and the user merges into h3 and deletes the copy.
// The base becomes h2, so h3 counts as a local change and uploads if the portal is still at h2; if
// the portal has moved on, both sides differ from h2 and it is a conflict again. Without the
// transaction, a kill between the two writes could leave the new base with the conflict still
// standing.
Status resolve_conflict(SqliteConnection& db, const CrewConflict& conflict, std::int64_t now) {
  MVL_ASSIGN_OR_RETURN(SqliteTransaction tx, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  {
    MVL_ASSIGN_OR_RETURN(SqliteStatement upsert, db.prepare_cached(kUpsert));
    upsert.bind_all(conflict.rel_path, conflict.server_hash, now);
    MVL_TRY(upsert.run());
    MVL_ASSIGN_OR_RETURN(SqliteStatement remove, db.prepare_cached(kDeleteConflict));
    remove.bind_all(conflict.rel_path);
    MVL_TRY(remove.run());
  }
  return tx.commit();
}

// The folder is made here because the lock is taken before the store is first opened. The lock
// lives as long as the returned object's descriptor, so the caller must keep it for the whole run.
Result<SyncRunLock> SyncRunLock::acquire(const fs::path& project, std::chrono::milliseconds wait) {
  const fs::path path = crew_db_path(project).parent_path() / "crew.lock";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return io_error(ec);
  MVL_ASSIGN_OR_RETURN(UniqueFd fd, files::lock_file(path, wait, kSyncRunning));
  return SyncRunLock(std::move(fd));
}

// Must be stored before the file is put in place; noted afterwards, a kill in between would leave
// no trace of where the new bytes came from. A second note for the same path replaces the first.
Status record_placing(SqliteConnection& db, std::string_view rel_path,
                      std::string_view server_hash) {
  MVL_ASSIGN_OR_RETURN(SqliteStatement upsert, db.prepare_cached(kUpsertPlacing));
  upsert.bind_all(rel_path, server_hash);
  return upsert.run();
}

// Example: a note says a.md is to get h2. If a.md now hashes to h2, the download had landed and h2
// becomes its base. If it still hashes to h1, or is gone, the note is dropped and the old base
// stays.
Result<BaseMap> take_placings(SqliteConnection& db, const PathMap<std::string>& local,
                              std::int64_t now) {
  BaseMap placed;
  {
    MVL_ASSIGN_OR_RETURN(SqliteStatement select,
                         db.prepare("SELECT rel_path, server_hash FROM placing"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(bool row, select.step());
      if (!row) break;
      MVL_ASSIGN_OR_RETURN(std::string path, select.checked_text(0));
      MVL_ASSIGN_OR_RETURN(std::string hash, select.checked_text(1));
      placed.insert_or_assign(std::move(path), std::move(hash));
    }
  }
  // The usual case after a run that ended normally: nothing is left, and no write transaction is
  // started.
  if (placed.empty()) return placed;
  std::erase_if(placed, [&](const auto& row) {
    const auto it = local.find(row.first);
    return it == local.end() || it->second != row.second;
  });
  // Begun even when no note survived the filter, since the stale rows must still be cleared. New
  // bases and the clearing commit together, so a kill here leaves the notes for the next run.
  MVL_ASSIGN_OR_RETURN(SqliteTransaction tx, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  for (const auto& [rel, hash] : placed) {
    MVL_ASSIGN_OR_RETURN(SqliteStatement upsert, db.prepare_cached(kUpsert));
    upsert.bind_all(rel, hash, now);
    MVL_TRY(upsert.run());
  }
  MVL_TRY(db.exec("DELETE FROM placing;"));
  MVL_TRY(tx.commit());
  return placed;
}

// The statements run in the order conflict, base, forgotten base, without a transaction of their
// own. The first failure returns at once, and the counts stay as they were though earlier rows may
// already be written.
Status record_remote_state(SqliteConnection& db, CrewSyncSummary& summary,
                           const CrewStepOutcome& outcome, std::int64_t now) {
  if (outcome.set_conflict) {
    MVL_ASSIGN_OR_RETURN(SqliteStatement upsert, db.prepare_cached(kUpsertConflict));
    upsert.bind_all(outcome.set_conflict->rel_path, outcome.set_conflict->server_hash,
                    outcome.set_conflict->copy_path);
    MVL_TRY(upsert.run());
  }
  if (outcome.set_base) {
    MVL_ASSIGN_OR_RETURN(SqliteStatement upsert, db.prepare_cached(kUpsert));
    upsert.bind_all(outcome.set_base->first, outcome.set_base->second, now);
    MVL_TRY(upsert.run());
    // The note goes only after the base is stored. Killed in between, the next run finds the note
    // and records the same base again if the file still holds that version.
    MVL_ASSIGN_OR_RETURN(SqliteStatement placed, db.prepare_cached(kDeletePlacing));
    placed.bind_all(outcome.set_base->first);
    MVL_TRY(placed.run());
  }
  if (outcome.forget_base) {
    // Comes after the upsert, so if one outcome named the same path in both, the base would be
    // gone.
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

// The legacy files go first and their failure stops the removal. Were the newer store removed
// while a legacy one stayed, the next open would move the legacy one in and bring its old bases
// back.
Status remove_crew_store(const fs::path& project) {
  for (const char* name : kStoreFiles) {
    const Status removed = files::remove_file(project, project / ".mervoline" / name);
    if (!removed.ok() && removed.code() != ErrorCode::not_found)
      return removed.error_record().prefixed(std::string("reset_base ") + name + ": ");
  }
  // The store itself lives in the program's data folder.
  const fs::path store = crew_db_path(project);
  // A folder that cannot be opened, for instance because no store was ever made, counts as nothing
  // to remove.
  if (const Result<files::Root> stores = files::Root::open(store.parent_path()); stores.ok())
    for (const char* name : kStoreFiles) (void)stores->remove(name);
  return ok_status();
}

}  // namespace mvl
