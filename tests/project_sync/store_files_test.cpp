/*
 * Tests the parts beneath a sync run one by one, without a portal: the SQLite store of bases, the
 * walk over a project, the path and conflict-name rules, trash and markers, the JSON records and
 * the run lock. In a run these meet as follows: the walk yields paths with hashes, a step produces
 * an outcome holding base changes and counts, and record_remote_state writes the former to the
 * store and adds the latter to the summary. Tests that need a project folder share one fixture;
 * the path and record tests work on literals alone.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/hash.h"
#include "project_sync/project_files.h"
#include "project_sync/records.h"
#include "project_sync/store.h"
#include "support/temp_env.h"
#include "workspace/conflict_copies.h"
#include "workspace/index_location.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class SyncStoreTest : public TempDirTest {
 protected:
  fs::path project() const { return workspace() / "p"; }
  void SetUp() override {
    // project() lies under workspace(), so the base class sets up first.
    TempDirTest::SetUp();
    fs::create_directories(project());
  }
};

TEST_F(SyncStoreTest, CreatesUpsertsAndForgets) {
  auto db = open_crew_store(project());
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(fs::exists(crew_db_path(project())));
  // A new store loads as an empty map, not as an error.
  EXPECT_TRUE(load_remote_state(*db)->empty());
  CrewSyncSummary summary;
  CrewStepOutcome first;
  first.set_base = std::make_pair("a.md", "h1");
  first.downloaded = 1;
  ASSERT_TRUE(record_remote_state(*db, summary, first, 1767225600).ok());
  CrewStepOutcome second;
  second.set_base = std::make_pair("a.md", "h2");
  // Forgetting a path that has no row must succeed; the same outcome also replaces the hash of
  // a.md.
  second.forget_base = "gone.md";
  second.conflicts = 1;
  ASSERT_TRUE(record_remote_state(*db, summary, second, 1767225600).ok());
  EXPECT_EQ(load_remote_state(*db).value(), (BaseMap{{"a.md", "h2"}}));
  // The summary adds up over outcomes: the download comes from the first and the conflict from the
  // second.
  EXPECT_EQ(summary.downloaded, 1u);
  EXPECT_EQ(summary.conflicts, 1u);
  CrewStepOutcome forget;
  forget.forget_base = "a.md";
  ASSERT_TRUE(record_remote_state(*db, summary, forget, 1767225600).ok());
  EXPECT_TRUE(load_remote_state(*db)->empty());
}

TEST_F(SyncStoreTest, LegacyStoreIsCheckpointedAndMoved) {
  const fs::path legacy = project() / ".mervoline" / "crew.db";
  fs::create_directories(legacy.parent_path());
  // A legacy store whose row sits only in its write-ahead log.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(legacy.c_str(), &raw), SQLITE_OK);
  // Automatic checkpoints are off and the connection stays open, so the inserted row remains in
  // crew.db-wal and crew.db alone does not have it.
  ASSERT_EQ(
      sqlite3_exec(raw,
                   "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                   "CREATE TABLE remote (rel_path TEXT PRIMARY KEY, remote_hash TEXT NOT NULL,"
                   " synced_at INTEGER NOT NULL);"
                   "INSERT INTO remote VALUES('notes/a.md', 'abc', 1);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  ASSERT_TRUE(fs::exists(legacy.string() + "-wal"));
  // Copy the files as a crashed process would have left them.
  const fs::path frozen = dir() / "frozen";
  fs::create_directories(frozen);
  for (const char* name : {"crew.db", "crew.db-wal"})
    fs::copy_file(legacy.parent_path() / name, frozen / name);
  // Closing the last connection checkpoints the log into crew.db and removes it, which would undo
  // the setup. The frozen pair is therefore taken before this line and copied back after it.
  sqlite3_close(raw);
  // The shared-memory index belongs to the closed connection; SQLite rebuilds it from the log on
  // the next open.
  fs::remove(legacy.string() + "-shm");
  for (const char* name : {"crew.db", "crew.db-wal"}) {
    fs::copy_file(frozen / name, legacy.parent_path() / name, fs::copy_options::overwrite_existing);
  }

  auto db = open_crew_store(project());
  ASSERT_TRUE(db.ok()) << db.error();
  // The row can only appear if the log was applied: moving crew.db by itself would give an empty
  // store, and with it lost bases.
  EXPECT_EQ(load_remote_state(*db).value(), (BaseMap{{"notes/a.md", "abc"}}));
  for (const char* name : {"crew.db", "crew.db-wal", "crew.db-shm"}) {
    EXPECT_FALSE(fs::exists(legacy.parent_path() / name)) << name;
  }
}

TEST_F(SyncStoreTest, RemoveBothPlaces) {
  EXPECT_TRUE(remove_crew_store(project()).ok());  // never had one
  ASSERT_TRUE(open_crew_store(project()).ok());
  // Opening a store creates none in the older place, so a file is put there by hand to have both
  // present at removal.
  write_file(project() / ".mervoline" / "crew.db", "old");
  ASSERT_TRUE(remove_crew_store(project()).ok());
  EXPECT_FALSE(fs::exists(crew_db_path(project())));
  EXPECT_FALSE(fs::exists(project() / ".mervoline" / "crew.db"));
}

TEST_F(SyncStoreTest, WalkSkipsWhatIsNeverShared) {
  // Each file contains its own path. Three of these names look ignorable but one is not listed:
  // Z.TMP stays because suffixes match by case, node_modules_file stays because folder names match
  // whole, and the conflict copy is left out.
  for (const char* rel : {".git/config", ".mervoline/owner", ".claude/settings.json",
                          "node_modules/x/i.js", "old.md~", "x.tmp", "y.swp", "Z.TMP", "notes/a.md",
                          "node_modules_file/keep.md", "notes/a.conflict-3f9a0c1d.md"}) {
    write_file(project() / rel, rel);
  }
  write_file(dir() / "outside.md", "secret");
  // A link to a file is judged by its target: link-out.md would share a file from outside the
  // project, while link-in.md stays inside and is listed under its own name.
  fs::create_symlink(dir() / "outside.md", project() / "link-out.md");
  fs::create_symlink(project() / "notes" / "a.md", project() / "link-in.md");
  fs::create_directories(dir() / "elsewhere");
  write_file(dir() / "elsewhere" / "f.md", "far");
  fs::create_symlink(dir() / "elsewhere", project() / "linked-folder");
  // Links to folders are not entered; following this one would lead back into the project without
  // end.
  fs::create_symlink(project(), project() / "loop");
  // Opening a FIFO for reading blocks until a writer appears, so the walk has to skip it before
  // hashing.
  ASSERT_EQ(::mkfifo((project() / "pipe.md").c_str(), 0600), 0);

  const ProjectFileListing walk = list_project_files(project());
  std::vector<std::string> paths;
  for (const auto& f : walk.files) paths.push_back(f.rel_path);
  // The list is sorted by byte value, which puts the capital Z first and notes/a.md at index 3,
  // where the next checks look.
  EXPECT_EQ(paths, (std::vector<std::string>{"Z.TMP", "link-in.md", "node_modules_file/keep.md",
                                             "notes/a.md"}));
  EXPECT_EQ(walk.files[3].local_hash, blake3_hex("notes/a.md"));
  EXPECT_EQ(walk.files[3].size, 10u);
  EXPECT_TRUE(walk.unreadable.empty());

  const ProjectFileListing failing =
      list_project_files(project(), [](const fs::path& p) -> Result<FileDigest> {
        // The hash function gets the link's own path, not its target's, so link-in.md does not
        // match here: of four files one is unreadable and three remain.
        if (p.filename() == "a.md") return Error{"Permission denied (os error 13)"};
        return FileDigest{blake3_hex("x"), 1};
      });
  ASSERT_EQ(failing.unreadable.size(), 1u);
  EXPECT_EQ(failing.unreadable[0].first, "notes/a.md");
  EXPECT_EQ(failing.files.size(), 3u);
}

TEST(SyncPaths, IgnoredAndSafe) {
  for (const char* rel :
       {".claude/settings.json", "a/.git/x", ".env", "node_modules/a.js", "a/node_modules/b", "x~",
        "a/b.tmp", "c.swp", "a/b.conflict-12345678.md"}) {
    EXPECT_TRUE(sync_path_ignored(rel)) << rel;
  }
  // A last part named node_modules is a file and is kept, and seven hex digits do not make a
  // conflict name. Paths with ".." are not ignored although they start with a dot, so that
  // safe_rel_path can report them instead of the run skipping them silently.
  for (const char* rel :
       {"a.md", "node_modules", "Z.TMP", "a/b.conflict-1234567.md", "../x", "a/../b"}) {
    EXPECT_FALSE(sync_path_ignored(rel)) << rel;
  }
  const fs::path root = "/w/p";
  // Even "./a" and "a/./b", which stay inside, are refused, so one file cannot be listed under two
  // spellings. An empty path would name the root itself.
  for (const char* rel : {"../x", "a/../../x", "/etc/passwd", "", "./a", "a/./b"}) {
    EXPECT_FALSE(safe_rel_path(root, rel).ok()) << rel;
  }
  EXPECT_EQ(safe_rel_path(root, "a/b.md").value(), fs::path("/w/p/a/b.md"));
}

TEST(SyncPaths, ConflictCopyNames) {
  const fs::path p = "/w/p";
  const std::string h = "3f9a0c1d99";
  // The mark takes the first eight characters of the hash and goes before the last extension. A
  // leading dot starts no extension, so .env gets the mark at its end, and a shorter hash such as
  // "abc" is used whole.
  EXPECT_EQ(conflict_copy_path(p, "notes/plan.md", h), p / "notes/plan.conflict-3f9a0c1d.md");
  EXPECT_EQ(conflict_copy_path(p, "Makefile", h), p / "Makefile.conflict-3f9a0c1d");
  EXPECT_EQ(conflict_copy_path(p, ".env", h), p / ".env.conflict-3f9a0c1d");
  EXPECT_EQ(conflict_copy_path(p, "a.tar.gz", h), p / "a.tar.conflict-3f9a0c1d.gz");
  EXPECT_EQ(conflict_copy_path(p, "x.", h), p / "x.conflict-3f9a0c1d.");
  EXPECT_EQ(conflict_copy_path(p, "x.md", "abc"), p / "x.conflict-abc.md");
  // Every copy's name is known for one, and names the file it stands beside.
  for (const char* rel :
       {"notes/plan.md", "Makefile", ".env", "a.tar.gz", "x.", "a.conflict-x.md"}) {
    // For "a.conflict-x.md" the copy is "a.conflict-x.conflict-3f9a0c1d.md"; only the last mark
    // may be cut off to get the original name back.
    const std::string copy = conflict_copy_path(p, rel, h).filename().string();
    EXPECT_EQ(conflict_copy_original_name(copy), fs::path(rel).filename().string()) << copy;
  }
  // Refused in turn: too few digits, capital digits, two extensions after the mark (a copy has at
  // most one), no name before it, and a stray character after the eighth digit.
  for (const char* name :
       {"plan.md", "x.conflict-abc.md", "x.conflict-3F9A0C1D.md", "x.conflict-3f9a0c1d.tar.gz",
        ".conflict-3f9a0c1d", "x.conflict-3f9a0c1dz"}) {
    EXPECT_FALSE(is_conflict_copy_name(name)) << name;
  }
}

TEST_F(SyncStoreTest, TrashTwiceInOneSecondAndMarkers) {
  write_file(project() / "a" / "b.md", "1");
  auto first = move_to_trash(project(), "a/b.md", 1767225600);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->deleted, 1u);
  // The outcome names the base to drop; if it stayed in the store, the path would still count as
  // agreed.
  EXPECT_EQ(first->forget_base, "a/b.md");
  EXPECT_TRUE(fs::exists(project() / ".mervoline" / "trash" / "1767225600" / "a" / "b.md"));
  write_file(project() / "a" / "b.md", "2");
  // Same path and same second give the same trash folder, yet the earlier file must not be
  // overwritten; the count of two below proves both survive.
  ASSERT_TRUE(move_to_trash(project(), "a/b.md", 1767225600).ok());
  auto gone = move_to_trash(project(), "a/b.md", 1767225600);
  ASSERT_TRUE(gone.ok());
  // A file that is already gone is a success that counts no deletion.
  EXPECT_EQ(gone->deleted, 0u);
  std::size_t trashed = 0;
  for (const auto& e : fs::recursive_directory_iterator(project() / ".mervoline" / "trash")) {
    trashed += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(trashed, 2u);

  EXPECT_FALSE(has_no_access_marker(project()));
  ASSERT_TRUE(write_no_access_marker(project()).ok());
  EXPECT_TRUE(has_no_access_marker(project()));
  clear_no_access_marker(project());
  EXPECT_FALSE(has_no_access_marker(project()));
  ASSERT_TRUE(write_owner_marker(project(), -7).ok());
  EXPECT_EQ(read_file(project() / ".mervoline" / "owner"), "-7");
}

TEST(SyncRecords, ReadersAndWriters) {
  auto bare = json::read_text<ManifestResp>(R"({"project":{"id":-3}})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_TRUE(bare->server.empty());
  EXPECT_FALSE(bare->curation);
  EXPECT_EQ(bare->project.id, -3);
  // A missing field may take its default, but an explicit null for the flag and a repeated key are
  // both errors.
  EXPECT_FALSE(json::read_text<ServerFile>(R"({"relPath":"a","deleted":null})").ok());
  EXPECT_FALSE(json::read_text<ServerFile>(R"({"relPath":"a","relPath":"b"})").ok());
  // This id is 2^63, one more than a signed 64-bit integer can hold; it must fail rather than wrap
  // to a negative id, since negative ids are valid.
  EXPECT_FALSE(json::read_text<ManifestProject>(R"({"id":9223372036854775808})").ok());
  EXPECT_FALSE(json::read_text<ConfirmOkBody>("{}").ok());
  EXPECT_TRUE(json::read_text<ConfirmConflictBody>("{}").ok());
  // An unset visibility is left out of the text, whereas an unset baseHash below is written as
  // null.
  EXPECT_EQ(json::write_compact(ManifestRequest{5, "p", std::nullopt, {}}).value(),
            R"({"projectId":5,"name":"p","files":[]})");
  EXPECT_EQ(
      json::write_compact(ManifestRequest{5, "p", "team", {{"a", "h", 1, 2}}}).value(),
      R"({"projectId":5,"name":"p","visibility":"team","files":[{"relPath":"a","localHash":"h","size":1,"mtime":2}]})");
  EXPECT_EQ(json::write_compact(DeleteRequest{"a", std::nullopt}).value(),
            R"({"relPath":"a","baseHash":null})");
}

// A second run of the same project waits its bound, then says so; the lock
// is free again once the first run ends.
TEST_F(SyncStoreTest, ASecondRunOfOneProjectWaitsThenAnswersSyncRunning) {
  Result<SyncRunLock> first = SyncRunLock::acquire(project(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first.ok()) << first.error();
  // The lock excludes a second holder even within one process; the wait ends after 50 ms because
  // the first is still held.
  Result<SyncRunLock> second = SyncRunLock::acquire(project(), std::chrono::milliseconds(50));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "sync_running");
  // Assigning an error destroys the lock held in the result, which releases it, so the next
  // attempt succeeds with no wait at all.
  first = Error{"released"};
  EXPECT_TRUE(SyncRunLock::acquire(project(), std::chrono::milliseconds(0)).ok());
}

}  // namespace
}  // namespace mvl::test
