#pragma once
// The local sync store `crew.db` of one shared project: for every file, the
// base hash, the version on which the local copy and the portal last agreed.
//
// It lies in the project's index folder (index/location.h, `crew_db_path`),
// never inside the project. A store found at the older place
// <project>/.mervoline/crew.db is moved on first open: SQLite checkpoints
// its write-ahead log into the main file first, so no committed row is left
// behind in a -wal file, then the main file is copied and the three legacy
// files are deleted. One connection per operation, closed with it; WAL
// journal, busy time-out 5000 ms. The callers that sync, retire or delete a
// project hold its `project_lock` (documents/project_lock.h).
//
// A store belongs to one folder and one team copy. It is keyed by the
// folder's canonical path, and a path can come to name another folder (the
// folder removed and made again, a copy moved into its place) or the folder
// another team copy (shared afresh). Bases from the old store would then
// make every file missing here a deletion on the portal. So the store
// records its identity: the project's cloud id, the folder's inode and a
// random id written once into <project>/.mervoline/sync-id. A sync opens
// the store through `open_crew_sync_store`, which drops every base when any
// of the three differs (or the store has no identity), and starts the run
// as a first sync: nothing is deleted anywhere, both sides are merged. The
// one store without identity kept as it is, is a legacy store moved out of
// the folder itself (it cannot have been another folder's).
//
// Conflicts: when both sides changed a file, the portal's version is saved
// beside it as a conflict copy and the store remembers the file, the full
// hash of the version the copy holds and the copy's path. While the copy
// exists the file stays in conflict; once the user deletes it (their sign
// that the local file now holds the merge) the run records the copy's
// version as the file's base, so the merged file uploads unless the portal
// moved on again meanwhile.
//
// A download is recorded before it is placed (`record_placing`: the file and
// the portal's version), so that a run killed between placing the file and
// recording its base leaves a trace: the next run takes that version as the
// base when the file still holds it (`take_placings`), and the file is not
// mistaken for a local edit when the portal has moved on meanwhile.
//
// One run per project at a time, across processes: `SyncRunLock` is an
// advisory flock(2) on "crew.lock" beside the store.
//
// A damaged store (not a database, malformed, or no database file can be
// opened there) holds nothing that cannot be found again: a sync sets it
// aside as "crew.db.damaged-<ms>" (with its journal files, under the run
// lock) and starts afresh as a first sync, whose plan copies only the files
// whose two sides differ.
//
// Errors are the database's or the file system's text, except the removal
// error "reset_base <file>: <text>", "sync identity: <text>" and the lock's
// "sync_running". Any thread (one connection per thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/fd.h"
#include "core/result.h"
#include "project_sync/records.h"
#include "sqlite/sqlite.h"

namespace mvl {

// What one step of a sync run (or an adopt) asks the store and the summary
// to remember.
// A file held in conflict: the portal's version `server_hash` lies in the
// conflict copy `copy_path` (both paths relative to the project).
struct CrewConflict {
  std::string rel_path;
  std::string server_hash;
  std::string copy_path;

  bool operator==(const CrewConflict&) const = default;
};

struct CrewStepOutcome {
  std::optional<std::pair<std::string, std::string>> set_base;  // rel_path, hash
  std::optional<CrewConflict> set_conflict;
  std::optional<std::string> forget_base;
  std::uint64_t uploaded = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t deleted = 0;
  std::uint64_t conflicts = 0;

  bool operator==(const CrewStepOutcome&) const = default;
};

// Hash of a relative path that also takes a string_view, so that maps keyed
// by path are searched without building a string.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const noexcept {
    return std::hash<std::string_view>{}(path);
  }
};

template <typename V>
using PathMap = std::unordered_map<std::string, V, PathHash, std::equal_to<>>;

using BaseMap = PathMap<std::string>;

// Opens (creating folder, file and table when missing) the project's store;
// moves a legacy store first. The identity is not looked at (readers).
Result<SqliteConnection> open_crew_store(const std::filesystem::path& project);

// open_crew_store for a sync or adopt of the team copy `cloud_id`: the
// store's bases are dropped unless its identity is this folder's and this
// copy's (see above); the folder's id file is written when it is missing.
Result<SqliteConnection> open_crew_sync_store(const std::filesystem::path& project,
                                              std::int64_t cloud_id);

// <project>/.mervoline/sync-id.
std::filesystem::path sync_identity_path(const std::filesystem::path& project);

// Every row as rel_path -> remote_hash; no partial map on failure.
Result<BaseMap> load_remote_state(SqliteConnection& db);

// Upsert of `set_base` (stamped `now`, Unix seconds; its placing row goes),
// then delete of `forget_base`; the counts are added to `summary` only when both worked.
Status record_remote_state(SqliteConnection& db, CrewSyncSummary& summary,
                           const CrewStepOutcome& outcome, std::int64_t now);

// Notes that the portal's version `server_hash` is about to be placed at
// `rel_path`.
Status record_placing(SqliteConnection& db, std::string_view rel_path,
                      std::string_view server_hash);

// The placings a run left: each whose file (`local`: path -> hash now)
// holds the version noted becomes that file's base; all are cleared, in one
// transaction. The bases taken.
Result<BaseMap> take_placings(SqliteConnection& db, const PathMap<std::string>& local,
                              std::int64_t now);

// Every conflict row, keyed by the file's path.
Result<PathMap<CrewConflict>> load_conflicts(SqliteConnection& db);

// The user deleted the conflict copy: its version becomes the file's base
// and the conflict row goes, in one transaction.
Status resolve_conflict(SqliteConnection& db, const CrewConflict& conflict, std::int64_t now);

inline constexpr const char* kSyncRunning = "sync_running";

// The lock of one project's sync runs (see above), released when dropped.
class SyncRunLock {
 public:
  SyncRunLock() = default;
  SyncRunLock(SyncRunLock&&) noexcept = default;
  SyncRunLock& operator=(SyncRunLock&&) noexcept = default;

  // Waits up to `wait` for the lock, then "sync_running"; the store's
  // folder is made when missing.
  static Result<SyncRunLock> acquire(const std::filesystem::path& project,
                                     std::chrono::milliseconds wait);

 private:
  explicit SyncRunLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Deletes the legacy store (crew.db, -wal, -shm; a failure there stops with
// "reset_base <file>: <text>") and then the store in the index folder
// (failures ignored). A project without a store succeeds unchanged.
Status remove_crew_store(const std::filesystem::path& project);

}  // namespace mvl
