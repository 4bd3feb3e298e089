/*
 * Checks the index database from its first opening to the filling of its vectors, against real
 * SQLite files in a temporary folder. Small helpers open an index, list its tables and columns and
 * read single values, and the tests compare those with the schema, the `meta` rows and the search
 * results they expect. Databases in an older or broken state are made through raw connections or
 * by dropping a table, then handed to `open_index_db`, which must upgrade them, refuse them or set
 * them aside. The tests with threads depend on locks being taken before the other side starts. The
 * vector tests need `ensure_vector_table` to run before any vector is inserted.
 */
#include "index/index_db.h"
#include "embed/embedder.h"
#include "files/lock_file.h"
#include "index/chunk_vectors.h"
#include "sqlite/vector_extension.h"
#include "workspace/guard.h"
#include "workspace/index_location.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mvl {
namespace {

namespace fs = std::filesystem;

// A failed open is reported but does not stop the test: the caller then gets a default-constructed
// connection. A test that cannot go on without the database has to assert on it itself.
SqliteConnection open_ok(const fs::path& path) {
  auto db = open_index_db(path);
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
  return db.ok() ? std::move(db).value() : SqliteConnection{};
}

// Returns whatever was read before a failure, so a statement that cannot be prepared gives an
// empty set and a failed step ends the loop like the last row does.
std::set<std::string> names_of(SqliteConnection& db, const char* type) {
  auto st = db.prepare("SELECT name FROM sqlite_master WHERE type=?1");
  std::set<std::string> names;
  if (!st.ok()) return names;
  st->bind(1, type);
  while (st->step().value_or(false)) names.insert(st->column_text(0));
  return names;
}

std::set<std::string> columns_of(SqliteConnection& db, const std::string& table) {
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1)");
  std::set<std::string> names;
  if (!st.ok()) return names;
  st->bind(1, table);
  while (st->step().value_or(false)) names.insert(st->column_text(0));
  return names;
}

std::string query_text(SqliteConnection& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st.ok() || !st->step().value_or(false)) return "<none>";
  return st->column_text(0);
}

// Keeps the order in which the rows arrive, so callers can compare a ranking and not just
// membership. An error while stepping is reported as a test failure instead of passing for the end
// of the rows.
std::vector<std::int64_t> query_ids(SqliteConnection& db, const char* sql, std::string_view arg) {
  std::vector<std::int64_t> ids;
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!st.ok()) return ids;
  st->bind(1, arg);
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
    if (!row.ok() || !*row) break;
    ids.push_back(st->column_int64(0));
  }
  return ids;
}

// Returns the new chunk's id, the same number that serves as its rowid in `chunks_fts` and
// `chunks_vec`. Every chunk gets position and offsets 0, so several chunks of one file may differ
// in nothing but their id.
std::int64_t insert_chunk(SqliteConnection& db, const char* rel_path, const char* text,
                          const char* heading = "") {
  auto st = db.prepare(
      "INSERT INTO chunks(rel_path, heading, ord, char_start, char_end, text) "
      "VALUES(?1,?2,0,0,0,?3)");
  EXPECT_TRUE(st.ok());
  st->bind_all(rel_path, heading, text);
  EXPECT_TRUE(st->run().ok());
  return db.last_insert_rowid();
}

// The tables of a database written before chunk identities and links.
constexpr const char* kVersion2Schema = R"sql(
CREATE TABLE files (rel_path TEXT PRIMARY KEY, content_hash TEXT NOT NULL, mtime INTEGER, size INTEGER,
  ext TEXT, indexed_at INTEGER, chunk_count INTEGER DEFAULT 0, status TEXT NOT NULL DEFAULT 'ok', skip_reason TEXT);
CREATE TABLE chunks (id INTEGER PRIMARY KEY, rel_path TEXT NOT NULL, heading TEXT, ord INTEGER,
  char_start INTEGER, char_end INTEGER, text TEXT NOT NULL, source_uuid TEXT);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);
INSERT INTO files(rel_path, content_hash) VALUES ('a.md', 'abc'), ('b.pdf', 'def');
)sql";

class IndexDbTest : public test::TempDirTest {};

TEST_F(IndexDbTest, FreshOpenCreatesFoldersAndTheWholeSchema) {
  // None of the folders between the temporary folder and the file exist yet; opening the index has
  // to create them.
  fs::path path = dir() / "idx" / "deep" / "knowledge.db";
  SqliteConnection db = open_ok(path);
  ASSERT_TRUE(fs::exists(path));

  std::set<std::string> tables = names_of(db, "table");
  // Tables are checked one by one and not as an exact set, because FTS5 adds shadow tables of its
  // own to `sqlite_master`.
  for (const char* table : {"files", "chunks", "chunks_fts", "meta", "tombstones", "edges"})
    EXPECT_TRUE(tables.count(table)) << table;
  // The vector table needs a dimension, so a fresh index has none until `ensure_vector_table` is
  // called with one.
  EXPECT_FALSE(tables.count("chunks_vec"));
  EXPECT_FALSE(has_vector_table(db));
  EXPECT_EQ(names_of(db, "trigger"),
            (std::set<std::string>{"chunks_ai", "chunks_ad", "chunks_au"}));
  // Only the named indexes are looked for: SQLite also lists the automatic ones it makes for text
  // primary keys, such as that of `files`.
  std::set<std::string> indexes = names_of(db, "index");
  for (const char* index : {"idx_chunks_rel", "idx_chunks_uuid", "idx_edges_src", "idx_edges_dst"})
    EXPECT_TRUE(indexes.count(index)) << index;

  EXPECT_EQ(columns_of(db, "chunks"),
            (std::set<std::string>{"id", "rel_path", "heading", "ord", "char_start", "char_end",
                                   "text", "source_uuid", "filed_at", "section"}));
  EXPECT_EQ(
      columns_of(db, "files"),
      (std::set<std::string>{"rel_path", "content_hash", "mtime", "size", "ext", "indexed_at",
                             "chunk_count", "status", "skip_reason", "type", "state", "resource"}));
  EXPECT_EQ(columns_of(db, "edges"), (std::set<std::string>{"src_rel_path", "kind", "dst_rel_path",
                                                            "raw_target", "strength"}));

  EXPECT_EQ(meta_get(db, "schema_version"), "3");
  EXPECT_EQ(meta_get(db, "chunker_version"), "1");
  // The journal mode is kept in the database file, while the busy timeout belongs to the
  // connection and must be set again at each open.
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(db, "PRAGMA busy_timeout"), "5000");
}

TEST_F(IndexDbTest, ReopeningVersion3OnlyRewritesChunkerVersion) {
  fs::path path = dir() / "knowledge.db";
  {
    SqliteConnection db = open_ok(path);
    ASSERT_TRUE(db.exec("INSERT INTO files(rel_path, content_hash) VALUES('a.md', 'abc')").ok());
    // An outdated value, so that the "1" read after reopening can only have been written by the
    // second open.
    ASSERT_TRUE(meta_set(db, "chunker_version", "0").ok());
  }
  SqliteConnection db = open_ok(path);
  EXPECT_EQ(meta_get(db, "chunker_version"), "1");
  // The upgrade from an older version blanks the content hashes, so a hash that is still "abc"
  // shows that no upgrade ran on a version 3 index.
  EXPECT_EQ(query_text(db, "SELECT content_hash FROM files"), "abc");
}

// One stored `schema_version` and what opening must make of it. `migrates` is true when the old
// tables are to be upgraded in place, and false when the stored version claims to need no upgrade
// although columns are missing. `name` becomes the suffix of the test's name.
struct MigrationCase {
  const char* name;
  const char* schema_version;  // nullptr: no row
  bool migrates;
};

// The parameter interface is added on its own because `TempDirTest` already brings the gtest base
// class; `TestWithParam` would bring in a second one.
class IndexMigration : public test::TempDirTest,
                       public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(IndexMigration, OlderOrUnreadableVersionsAreUpgradedInPlace) {
  const MigrationCase& c = GetParam();
  fs::path path = dir() / "knowledge.db";
  {
    // Opened without `open_index_db`, which would create the current schema and leave nothing to
    // upgrade.
    auto raw = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->exec(kVersion2Schema).ok());
    if (c.schema_version) {
      auto st = raw->prepare("INSERT INTO meta(key, value) VALUES('schema_version', ?1)");
      ASSERT_TRUE(st.ok());
      ASSERT_TRUE(st->bind(1, c.schema_version).run().ok());
    }
  }
  SqliteConnection db = open_ok(path);
  ASSERT_TRUE(db.is_open());
  EXPECT_EQ(meta_get(db, "chunker_version"), "1");
  if (c.migrates) {
    EXPECT_EQ(meta_get(db, "schema_version"), "3");
    // The old tables hold two files with the hashes "abc" and "def". A lone comma means that both
    // rows are still there and both hashes are now empty; untouched hashes would read "abc,def" in
    // some order.
    EXPECT_EQ(query_text(db, "SELECT group_concat(content_hash, ',') FROM files"), ",");
    EXPECT_TRUE(columns_of(db, "chunks").count("section"));
    EXPECT_TRUE(columns_of(db, "files").count("resource"));
    EXPECT_TRUE(names_of(db, "table").count("edges"));
  } else {
    // Claimed up to date but lacking the columns of version 3: no writer or
    // reader could use it, so it is set aside and made anew, complete.
    EXPECT_EQ(query_text(db, "SELECT count(*) FROM files"), "0");
    EXPECT_TRUE(columns_of(db, "files").count("resource"));
    EXPECT_TRUE(columns_of(db, "chunks").count("source_uuid"));
    // The old file is kept under a new name that starts with `knowledge.db.damaged-`; the rest of
    // that name is left open here, so any such file counts.
    bool kept_aside = false;
    for (const auto& e : fs::directory_iterator(dir()))
      kept_aside = kept_aside || e.path().filename().string().starts_with("knowledge.db.damaged-");
    EXPECT_TRUE(kept_aside);
  }
}

// No row, "three" and 4294967296, which is 2^32 and too large for 32 bits, are handled like the
// old version 2 and upgraded. "+3" still counts as a number despite its sign, and "4" is above the
// current version, so neither starts an upgrade and the missing columns decide.
INSTANTIATE_TEST_SUITE_P(Versions, IndexMigration,
                         ::testing::Values(MigrationCase{"Missing", nullptr, true},
                                           MigrationCase{"Two", "2", true},
                                           MigrationCase{"NotANumber", "three", true},
                                           MigrationCase{"Overflow", "4294967296", true},
                                           MigrationCase{"PlusThree", "+3", false},
                                           MigrationCase{"Four", "4", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(IndexDbTest, FailedColumnAdditionLeavesVersionForTheNextOpen) {
  // A `files` table that cannot be altered: the migration stops there and
  // does not claim version 3, so the next open tries again.
  fs::path path = dir() / "knowledge.db";
  {
    auto raw = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw.ok());
    // SQLite refuses to add a column to a virtual table with "virtual tables may not be altered",
    // which gives a dependable way to make the upgrade fail at that step.
    ASSERT_TRUE(raw->exec("CREATE VIRTUAL TABLE files USING fts5(rel_path, content_hash)").ok());
  }
  auto db = open_index_db(path);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("may not be altered"), std::string::npos) << db.error();
  // Looks at the file through a raw read-only connection, since another `open_index_db` would
  // attempt the upgrade again and could change what is being checked.
  auto raw = SqliteConnection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(meta_get(*raw, "schema_version"), std::nullopt);
}

TEST_F(IndexDbTest, MetaGetReadsMissingAndNullAsAbsent) {
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  EXPECT_EQ(meta_get(db, "nothing"), std::nullopt);
  // The row exists but its value is NULL; callers see the same result as for a key that was never
  // written.
  ASSERT_TRUE(db.exec("INSERT INTO meta(key, value) VALUES('empty', NULL)").ok());
  EXPECT_EQ(meta_get(db, "empty"), std::nullopt);
  ASSERT_TRUE(meta_set(db, "k", "v1").ok());
  // Writing a key a second time replaces its value instead of failing on the primary key.
  ASSERT_TRUE(meta_set(db, "k", "v2").ok());
  EXPECT_EQ(meta_get(db, "k"), "v2");
  // Values travel as parameters, whatever they hold.
  ASSERT_TRUE(meta_set(db, "q", "x'); DROP TABLE meta; --").ok());
  EXPECT_EQ(meta_get(db, "q"), "x'); DROP TABLE meta; --");
}

TEST_F(IndexDbTest, ProjectIdentifiersAreStampedOnce) {
  // Sends the index folders of this test below the temporary folder instead of the user's own
  // location.
  test::ScopedEnv root("MVL_DB_ROOT", (dir() / "dbroot").c_str());
  fs::path project = workspace() / "alpha";
  fs::create_directories(project);
  fs::path other_root = dir() / "elsewhere";
  fs::create_directories(other_root);

  // Declared outside the block so that the identifiers outlive the first connection, which is
  // closed before the project is opened again.
  std::string workspace_id, project_id;
  {
    auto db = open_project_index(workspace(), project);
    ASSERT_TRUE(db.ok()) << db.error();
    workspace_id = meta_get(*db, "workspace_id").value_or("");
    project_id = meta_get(*db, "project_id").value_or("");
  }
  EXPECT_EQ(workspace_id.size(), 16u);
  EXPECT_EQ(workspace_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(workspace_id, project_id);
  // The project identifier is also the name of the project's index folder, so the path and the
  // stamped value have to agree.
  EXPECT_EQ(project_id, index_db_dir(project).filename().string());
  EXPECT_TRUE(fs::exists(dir() / "dbroot" / project_id / "index" / "knowledge.db"));
  EXPECT_EQ(index_db_path(project), dir() / "dbroot" / project_id / "index" / "knowledge.db");

  // The same project opened under a different workspace root: a workspace identifier worked out
  // afresh could differ, so getting the old one back shows that the stored stamp is kept.
  auto again = open_project_index(other_root, project);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(meta_get(*again, "workspace_id"), workspace_id);
  EXPECT_EQ(meta_get(*again, "project_id"), project_id);
}

TEST_F(IndexDbTest, OpenFailureReportsSqliteMessage) {
  test::write_file(dir() / "plain-file", "x");
  // The parent of the database path is a regular file, so no folder can be made there and SQLite
  // cannot open the file. The error must carry SQLite's own text.
  auto db = open_index_db(dir() / "plain-file" / "knowledge.db");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "unable to open database file");
}

TEST_F(IndexDbTest, WriterWaitsForAnotherWritersLock) {
  fs::path path = dir() / "knowledge.db";
  { SqliteConnection first = open_ok(path); }
  auto holder = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder.ok());
  // BEGIN IMMEDIATE takes the write lock at once, and the insert leaves a row that becomes visible
  // only after the commit.
  ASSERT_TRUE(
      holder->exec("BEGIN IMMEDIATE; INSERT INTO meta(key, value) VALUES('held', '1');").ok());
  // Commits from another thread after 400 ms, well within the 5000 ms busy timeout of the waiting
  // open. The main thread does not touch `holder` until this thread is joined.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    (void)holder->exec("COMMIT");
  });
  auto started = std::chrono::steady_clock::now();
  auto db = open_index_db(path);  // writes chunker_version: needs the lock
  auto waited = std::chrono::steady_clock::now() - started;
  // Joined before any ASSERT: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the whole program.
  releaser.join();
  ASSERT_TRUE(db.ok()) << db.error();
  // The bound is 300 and not 400 ms because the releaser may already have been sleeping for a
  // while when `started` was read.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(meta_get(*db, "held"), "1");
}

// Several openers meet one damaged index at once (the desktop's index
// worker and a command, or mvl-index beside the program): it is set aside
// once, and every opener ends on the one new index, never on a file that
// another opener has renamed away meanwhile.
TEST_F(IndexDbTest, OpenersMeetingOneDamagedIndexSetItAsideOnce) {
  const fs::path path = dir() / "knowledge.db";
  // How the threads interleave differs from run to run, so the race is played several times, each
  // round starting from an emptied folder.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(dir());
    fs::create_directories(dir());
    {
      SqliteConnection db = open_ok(path);
      // The file remains a valid SQLite database, but one without its `chunks` table, which counts
      // as damaged just as an unreadable file would.
      ASSERT_TRUE(db.exec("DROP TABLE chunks").ok());
    }
    constexpr int kOpeners = 6;
    std::vector<Result<SqliteConnection>> opened;
    // All slots exist before the first thread starts, so the vector never reallocates while they
    // write. Each thread assigns only its own slot and needs no lock.
    for (int i = 0; i < kOpeners; ++i) opened.emplace_back(Error{"not opened"});
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i)
      openers.emplace_back([&, i] { opened[i] = open_index_db(path); });
    for (std::thread& t : openers) t.join();
    int set_aside = 0;
    for (const auto& e : fs::directory_iterator(dir())) {
      const std::string name = e.path().filename().string();
      // Files with a -wal, -shm or -journal ending belong to a database file of the same name.
      // Counting them would make one set-aside index look like several.
      set_aside += name.starts_with("knowledge.db.damaged-") && !name.ends_with("-wal") &&
                           !name.ends_with("-shm") && !name.ends_with("-journal")
                       ? 1
                       : 0;
    }
    EXPECT_EQ(set_aside, 1);
    for (int i = 0; i < kOpeners; ++i) {
      ASSERT_TRUE(opened[i].ok()) << opened[i].error();
      // Each opener writes a key of its own, since `key` is the primary key. An opener left on the
      // renamed file would write there, and the count below would fall short of 6.
      ASSERT_TRUE(
          opened[i]
              ->exec("INSERT INTO meta(key, value) VALUES('opener" + std::to_string(i) + "', 'x')")
              .ok());
    }
    // Each wrote into the index at the path.
    SqliteConnection check = open_ok(path);
    EXPECT_EQ(query_text(check, "SELECT count(*) FROM meta WHERE key LIKE 'opener%'"),
              std::to_string(kOpeners));
  }
}

// Setting a damaged index aside waits for every opener that holds the lock
// shared while it opens the file: while one opener holds it, another
// opener's set-aside renames nothing; once it lets go, the file is renamed.
TEST_F(IndexDbTest, SettingADamagedIndexAsideWaitsForAnOpenerHoldingTheLock) {
  const fs::path path = dir() / "knowledge.db";
  { SqliteConnection db = open_ok(path); }
  // Tells this very file apart from a later one at the same path. The index is in fact intact:
  // `set_aside_damaged_index` acts on the identity the caller passes as the damaged one.
  const std::optional<IndexFileIdentity> found = index_file_identity(path);
  ASSERT_TRUE(found.has_value());
  fs::path lock_path = path;
  // Appends to the file name without a separator, giving `knowledge.db.lock` beside the index. It
  // has to be the same lock file that the set-aside takes, or nothing would wait.
  lock_path += ".lock";
  auto opener =
      files::lock_file(lock_path, std::chrono::seconds(5), "busy", files::LockMode::shared);
  ASSERT_TRUE(opener.ok()) << opener.error();

  // Atomic because it is read while the other thread may be writing it. `aside` needs no such
  // care, as it is read only after the join.
  std::atomic<bool> done{false};
  Result<std::optional<fs::path>> aside = Error{"not run"};
  std::thread other([&] {
    aside = set_aside_damaged_index(path, found);
    done = true;
  });
  // Gives the other thread ample time to reach the lock. If it did not wait there, it would have
  // renamed the file and set `done` by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(index_file_identity(path), found);  // still in place for the opener
  // Overwriting the result destroys the lock it holds, and that releases the file for the waiting
  // thread.
  opener = Error{"released"};
  other.join();
  ASSERT_TRUE(aside.ok()) << aside.error();
  ASSERT_TRUE(aside->has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(**aside));
}

TEST(UnixTime, ClockBefore1970ReadsZero) {
  using std::chrono::system_clock;
  // A time before the epoch is clamped to 0 instead of going negative.
  EXPECT_EQ(unix_secs(system_clock::time_point{} - std::chrono::hours(24)), 0);
  // Fractions are cut off, not rounded: 90500 ms is 90.5 s and reads as 90.
  EXPECT_EQ(unix_secs(system_clock::time_point{} + std::chrono::milliseconds(90500)), 90);
  EXPECT_GT(unix_now_secs(), 1700000000);
}

TEST_F(IndexDbTest, FullTextIndexFollowsChunksAndFoldsDiacritics) {
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  std::int64_t budget = insert_chunk(db, "a.md", "Budżet na rok 2025", "Finanse");
  std::int64_t other = insert_chunk(db, "b.md", "Zażółć gęślą jaźń");
  const char* match =
      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY bm25(chunks_fts)";

  // The query has no diacritics and no capital, yet finds "Budżet"; the next one has both in
  // capitals and finds the same chunk, so text and query are folded alike.
  EXPECT_EQ(query_ids(db, match, "budzet"), std::vector<std::int64_t>{budget});
  EXPECT_EQ(query_ids(db, match, "BUDŻET"), std::vector<std::int64_t>{budget});
  EXPECT_EQ(query_ids(db, match, "gesla"), std::vector<std::int64_t>{other});
  // Headings are a column of their own in the full-text index, so a search can be limited to them.
  EXPECT_EQ(query_ids(db, match, "heading:finanse"), std::vector<std::int64_t>{budget});

  // The update trigger has to take the old words out as well as put the new ones in: "budzet" must
  // stop matching, and "wydatkow" must find the same chunk id.
  ASSERT_TRUE(db.exec("UPDATE chunks SET text='Plan wydatków' WHERE rel_path='a.md'").ok());
  EXPECT_TRUE(query_ids(db, match, "budzet").empty());
  EXPECT_EQ(query_ids(db, match, "wydatkow"), std::vector<std::int64_t>{budget});

  ASSERT_TRUE(db.exec("DELETE FROM chunks WHERE rel_path='b.md'").ok());
  EXPECT_TRUE(query_ids(db, match, "gesla").empty());
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'plan'"), "1");
}

TEST_F(IndexDbTest, VectorExtensionLoadsAndAnswersNearestNeighbours) {
  ASSERT_TRUE(register_vector_extension().ok()) << register_vector_extension().error();
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  ASSERT_TRUE(ensure_vector_table(db, 3).ok());
  EXPECT_TRUE(has_vector_table(db));
  EXPECT_EQ(meta_get(db, "embed_model_dim"), "3");
  // Created together with the vector table; it removes a chunk's vector when the chunk is deleted.
  EXPECT_TRUE(names_of(db, "trigger").count("chunks_ad_vec"));

  std::int64_t x = insert_chunk(db, "x.md", "x");
  std::int64_t y = insert_chunk(db, "y.md", "y");
  std::int64_t z = insert_chunk(db, "z.md", "z");
  ASSERT_TRUE(insert_chunk_vector(db, x, std::vector<float>{1.0f, 0.0f, 0.0f}).ok());
  // From the query (0.9, 0.1, 0) used below, the straight-line distances are about 0.14 to x, 0.51
  // to y and 1.35 to z. Cosine distance gives the same order, so the expected ranking does not
  // hang on the metric.
  ASSERT_TRUE(insert_chunk_vector(db, y, std::vector<float>{0.8f, 0.6f, 0.0f}).ok());
  ASSERT_TRUE(insert_chunk_vector(db, z, std::vector<float>{0.0f, 0.0f, 1.0f}).ok());

  // The query vector as the same little-endian BLOB form.
  auto knn = [&](std::int64_t k) {
    std::vector<std::int64_t> ids;
    auto st = db.prepare(
        "SELECT rowid, distance FROM chunks_vec WHERE embedding MATCH ?1 AND k = ?2 ORDER BY "
        "distance");
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    if (!st.ok()) return ids;
    // The vector is bound as the text of a JSON array, and `k` limits how many neighbours come
    // back.
    st->bind(1, "[0.9, 0.1, 0.0]").bind(2, k);
    while (st->step().value_or(false)) ids.push_back(st->column_int64(0));
    return ids;
  };
  EXPECT_EQ(knn(2), (std::vector<std::int64_t>{x, y}));
  EXPECT_EQ(knn(3), (std::vector<std::int64_t>{x, y, z}));

  // Stored bytes are the little-endian floats.
  EXPECT_EQ(query_text(db, "SELECT hex(embedding) FROM chunks_vec WHERE rowid = 1"),
            "0000803F0000000000000000");

  // Deleting a chunk deletes its vector.
  ASSERT_TRUE(db.exec("DELETE FROM chunks WHERE rel_path='x.md'").ok());
  // Asking for three neighbours when two vectors are left gives two rows and no error.
  EXPECT_EQ(knn(3), (std::vector<std::int64_t>{y, z}));
  // A second vector for one chunk is refused.
  EXPECT_FALSE(insert_chunk_vector(db, y, std::vector<float>{1.0f, 0.0f, 0.0f}).ok());
}

TEST_F(IndexDbTest, ModelChangeDropsVectorTableWithItsTrigger) {
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  auto first = ensure_embed_model(db, "model-a");
  ASSERT_TRUE(first.ok());
  // The result says whether an earlier model was replaced. With no model recorded before, the name
  // is stored and the answer is false.
  EXPECT_FALSE(*first);
  EXPECT_EQ(meta_get(db, "embed_model_id"), "model-a");
  EXPECT_EQ(meta_get(db, "embed_normalize"), "1");
  ASSERT_TRUE(ensure_vector_table(db, 2).ok());
  std::int64_t id = insert_chunk(db, "a.md", "a");
  ASSERT_TRUE(insert_chunk_vector(db, id, std::vector<float>{1.0f, 0.0f}).ok());

  auto same = ensure_embed_model(db, "model-a");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(*same);
  EXPECT_TRUE(has_vector_table(db));

  auto changed = ensure_embed_model(db, "model-b");
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  // Vectors of different models cannot be compared with each other, so the table goes as a whole
  // instead of being filled further.
  EXPECT_FALSE(has_vector_table(db));
  // The trigger must go with the table: left behind, it would name a table that no longer exists
  // and make every delete from `chunks` fail.
  EXPECT_FALSE(names_of(db, "trigger").count("chunks_ad_vec"));
  EXPECT_EQ(meta_get(db, "embed_needs_reembed"), "1");
  EXPECT_EQ(meta_get(db, "embed_model_id"), "model-b");
  // Chunks can still be deleted while the table is absent.
  EXPECT_TRUE(db.exec("DELETE FROM chunks").ok());

  ASSERT_TRUE(ensure_vector_table(db, 2).ok());
  EXPECT_TRUE(has_vector_table(db));
  EXPECT_TRUE(names_of(db, "trigger").count("chunks_ad_vec"));
}

TEST_F(IndexDbTest, DimensionChangeRebuildsTheVectorTable) {
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  ASSERT_TRUE(ensure_vector_table(db, 2).ok());
  std::int64_t id = insert_chunk(db, "a.md", "a");
  ASSERT_TRUE(insert_chunk_vector(db, id, std::vector<float>{1.0f, 0.0f}).ok());
  // Cleared by hand so that the "1" expected further down can only come from the change of
  // dimension.
  ASSERT_TRUE(meta_set(db, "embed_needs_reembed", "0").ok());

  // The same dimension leaves the table and its vectors alone.
  ASSERT_TRUE(ensure_vector_table(db, 2).ok());
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM chunks_vec"), "1");
  EXPECT_EQ(meta_get(db, "embed_needs_reembed"), "0");

  ASSERT_TRUE(ensure_vector_table(db, 4).ok());
  EXPECT_EQ(meta_get(db, "embed_model_dim"), "4");
  EXPECT_EQ(meta_get(db, "embed_needs_reembed"), "1");
  // Vectors of two components cannot live in a table of four, so the old ones are dropped and the
  // flag asks for new ones. The chunks themselves stay.
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM chunks_vec"), "0");
  EXPECT_TRUE(insert_chunk_vector(db, id, std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}).ok());
  // Uses an id that has no vector yet, so the refusal is due to the two components and not to a
  // duplicate.
  EXPECT_FALSE(insert_chunk_vector(db, id + 1, std::vector<float>{1.0f, 0.0f}).ok());
}

// A two-component embedder that counts its calls: the vector of a text is
// (its length, 1).
class CountingEmbedder : public TextEmbedder {
 public:
  // Mutable because `embed` is const in the interface, yet has to record what it was asked.
  mutable std::vector<std::size_t> batches;
  mutable std::vector<std::string> seen;
  // Makes `embed` return one vector fewer than the texts it was given, while still reporting
  // success.
  bool drop_one = false;

  Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const override {
    batches.push_back(texts.size());
    seen.insert(seen.end(), texts.begin(), texts.end());
    std::vector<Embedding> out;
    for (const std::string& text : texts) out.push_back({static_cast<float>(text.size()), 1.0f});
    if (drop_one && !out.empty()) out.pop_back();
    return out;
  }
  std::uint64_t dim() const override { return 2; }
  std::string model_id() const override { return "counting"; }
};

TEST_F(IndexDbTest, BackfillEmbedsMissingVectorsInBatches) {
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  ASSERT_TRUE(ensure_vector_table(db, 2).ok());
  // One transaction for all the inserts, which avoids a separate commit for each of the 130
  // chunks.
  ASSERT_TRUE(db.exec("BEGIN").ok());
  for (int i = 0; i < 130; ++i) insert_chunk(db, "a.md", "  word\n\n  other  ");
  ASSERT_TRUE(db.exec("COMMIT").ok());
  // Chunk 1 is the first inserted into the empty table. Having a vector already, it must be passed
  // over by the backfill.
  ASSERT_TRUE(insert_chunk_vector(db, 1, std::vector<float>{1.0f, 1.0f}).ok());
  ASSERT_TRUE(insert_chunk(db, "b.md", "last") > 0);

  CountingEmbedder embedder;
  auto filled = backfill_embeddings(db, embedder);
  ASSERT_TRUE(filled.ok()) << filled.error();
  EXPECT_EQ(*filled, 130u);
  // There are 131 chunks and one has its vector, so 130 are embedded, in batches of at most 64: 64
  // + 64 + 2.
  EXPECT_EQ(embedder.batches, (std::vector<std::size_t>{64, 64, 2}));
  // The stored text is "  word\n\n  other  ". The embedder gets it with the ends trimmed and each
  // run of whitespace turned into one space.
  EXPECT_EQ(embedder.seen.front(), "word other");
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM chunks_vec"), "131");
  EXPECT_EQ(meta_get(db, "embed_needs_reembed"), "0");

  // Raises the flag although no vector is missing: the backfill must clear it without calling the
  // embedder at all.
  ASSERT_TRUE(meta_set(db, "embed_needs_reembed", "1").ok());
  CountingEmbedder idle;
  auto none = backfill_embeddings(db, idle);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(idle.batches.empty());
  EXPECT_EQ(meta_get(db, "embed_needs_reembed"), "0");
}

TEST_F(IndexDbTest, BackfillRefusesAShortAnswer) {
  SqliteConnection db = open_ok(dir() / "knowledge.db");
  ASSERT_TRUE(ensure_vector_table(db, 2).ok());
  insert_chunk(db, "a.md", "one");
  insert_chunk(db, "a.md", "two");
  CountingEmbedder embedder;
  embedder.drop_one = true;
  auto filled = backfill_embeddings(db, embedder);
  ASSERT_FALSE(filled.ok());
  // Two texts went in and one vector came out. With a vector missing there is no telling which
  // text each of the others belongs to, so the whole batch is refused and nothing is stored.
  EXPECT_EQ(filled.error(), "backfill: embedder zwrócił 1 wektorów dla 2 tekstów");
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM chunks_vec"), "0");
}

}  // namespace
}  // namespace mvl
