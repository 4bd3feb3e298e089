// The batched first pass against the plain one: the full re-index (which
// writes many files in one transaction and indexes a batch's new chunks in
// the full-text table at once) must store what indexing the files one by
// one stores, and a pass killed at any moment must leave an index that
// opens, checks out and is completed by the next pass.
#include "index/project_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "index/extract.h"
#include "index/index_db.h"
#include "index/ingest_support.h"
#include "index/knowledge_index.h"
#include "index/search.h"
#include "index/side_full_text.h"
#include "os/folders.h"
#include "support/temp_env.h"

extern char** environ;

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::rows_of;
using test::value_of;

const char* const kSentences[] = {
    "Zespół przygotował nowy plan budżetu na przyszły kwartał i przedstawił go zarządowi.",
    "Wdrożenie wymaga zgody działu prawnego, a źródła danych są rozproszone między arkuszami.",
    "Żeby uniknąć opóźnień, ustaliliśmy cotygodniowe spotkania z klientem.",
    "Zażółć gęślą jaźń: łódź płynie po jeziorze, a ryba ściga ćmę.",
    "The team reviewed the quarterly budget and agreed on a rollout plan for new customers.",
    "Sources of data are spread across spreadsheets, notes and mail threads.",
    "Risk analysis showed weak points in the schedule; the client expects a report by month's end.",
    "Measurement quality findings were assigned to owners with a follow-up decision.",
};
constexpr std::size_t kSentenceCount = std::size(kSentences);

// The project's file `i`: folders as users have them, front matter on two
// thirds, headings, wiki links to notes that exist and that do not.
std::string fixture_path(std::size_t i) {
  switch (i % 7) {
    case 0:
      return fmt::format("n{:04}.md", i);
    case 1:
      return fmt::format("sources/s{:04}.md", i);
    case 2:
      return fmt::format("topics/t{}/n{:04}.md", i % 5, i);
    case 3:
      return fmt::format("deliverables/d{:04}.txt", i);
    default:
      return fmt::format("notes/n{:04}.md", i);
  }
}

std::string fixture_text(std::size_t i, std::size_t files, std::size_t variant = 0) {
  std::string out;
  if (i % 3 != 0) {
    out += fmt::format(
        "---\ntype: note\nstate: {}\nbelongs_to: \"[[n{:04}]]\"\nrelated_to:\n  - "
        "\"[[{}]]\"\n---\n",
        i % 4 == 0 ? "Archived" : "active", (i * 7) % files, fixture_path((i * 13) % files));
  }
  out += fmt::format("# Note {}\n\n", i);
  const std::size_t sections = 1 + (i + variant) % 3;
  for (std::size_t s = 0; s < sections; ++s) {
    if (s > 0) out += fmt::format("\n## Part {} {}\n\n", s, kSentences[(i + s) % kSentenceCount]);
    for (std::size_t p = 0; p < 2 + (i + s) % 3; ++p) {
      out += kSentences[(i * 3 + s * 5 + p + variant) % kSentenceCount];
      out += ' ';
      out += kSentences[(i + p + 1) % kSentenceCount];
      if ((i + p) % 3 == 0)
        out += fmt::format(" See [[n{:04}]] and [[missing {}]].", (i + p * 11) % files, p);
      out += "\n\n";
    }
  }
  return out;
}

// What an index stores, in a form to compare: every column but the times.
struct IndexDump {
  std::vector<std::string> files, chunks, edges, tombstones, schema, snippets;
  std::map<std::string, std::vector<std::int64_t>> hits;

  bool operator==(const IndexDump&) const = default;
};

const char* const kQueries[] = {"budżetu",         "budzetu",      "plan", "zazolc",
                                "client",          "spreadsheets", "the",  "\"rollout plan\"",
                                "report OR zgody", "nieznane"};

IndexDump dump(SqliteConnection& db) {
  IndexDump out;
  out.files = rows_of(
      db,
      "SELECT rel_path,content_hash,mtime,size,ext,chunk_count,status,IFNULL(skip_reason,''),"
      "type,state,resource FROM files ORDER BY rel_path");
  out.chunks = rows_of(
      db,
      "SELECT id,rel_path,heading,ord,char_start,char_end,text,source_uuid,section FROM chunks "
      "ORDER BY id");
  out.edges = rows_of(
      db,
      "SELECT rowid,src_rel_path,kind,dst_rel_path,raw_target,strength FROM edges ORDER BY rowid");
  out.tombstones = rows_of(db, "SELECT source_uuid,rel_path FROM tombstones ORDER BY source_uuid");
  out.schema = rows_of(
      db,
      "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger','index') ORDER BY name");
  out.snippets = rows_of(
      db,
      "SELECT rowid, snippet(chunks_fts, -1, '[', ']', '...', 6), round(bm25(chunks_fts), 6) "
      "FROM chunks_fts WHERE chunks_fts MATCH 'plan OR zgody' ORDER BY rank, rowid LIMIT 40");
  for (const char* query : kQueries) {
    auto ids = keyword_search(db, query, 50, std::nullopt);
    EXPECT_TRUE(ids.ok()) << query << ": " << (ids.ok() ? "" : ids.error());
    if (ids.ok()) out.hits[query] = *ids;
  }
  return out;
}

// The index's own checks: the file, and the full-text index against the
// chunks it indexes.
void expect_sound(SqliteConnection& db) {
  EXPECT_EQ(value_of(db, "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(
      db.exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)").ok());
  EXPECT_EQ(
      value_of(db, "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name='chunks_ai'"),
      "1");
  EXPECT_EQ(value_of(db,
                     "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
                     "('idx_chunks_rel','idx_chunks_uuid','idx_edges_src','idx_edges_dst')"),
            "4");
}

class FastPassTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    project_ = dir() / "project";
    fs::create_directories(project_);
  }

  void write_fixture(std::size_t files) {
    for (std::size_t i = 0; i < files; ++i)
      test::write_file(project_ / fixture_path(i), fixture_text(i, files));
    // Files the pass sets aside, and one it cannot read as text.
    test::write_file(project_ / "notes/TASKS.md", "---\ntype: tasks\n---\n# Tasks\n- one\n");
    test::write_file(project_ / "notes/managed.md",
                     "---\nmervoline_managed: true\n---\n# Config\n");
    test::write_file(project_ / "notes/empty.md", "");
    // A link out of the project: recorded as failed, never read.
    test::write_file(dir() / "outside.md", "# Outside\n\nNot part of the project.\n");
    fs::create_symlink(dir() / "outside.md", project_ / "notes/outside.md");
  }

  Result<IndexStats> fast_pass(SqliteConnection& db) {
    return reindex_project(db, project_, extract_document_text, nullptr);
  }
  // What an uninterrupted fast pass over the fixture stores, made in a
  // database of its own.
  IndexDump uninterrupted_dump() {
    SqliteConnection db = test::open_test_db(dir() / "whole.db");
    EXPECT_TRUE(fast_pass(db).ok());
    return dump(db);
  }

  // Every walked file through `index_file`, each in its own transactions,
  // then the vanished files taken out one by one.
  void file_by_file_pass(SqliteConnection& db) {
    ProjectLinkResolver links(project_);
    const ProjectWalk walk = walk_project(project_);
    for (const std::string& rel : walk.files) {
      auto outcome = index_file(db, project_, rel, extract_document_text, nullptr, &links);
      if (!outcome.ok()) {
        ASSERT_TRUE(record_failed_file(db, project_, rel, outcome.error()).ok());
      }
    }
    auto stored = read_rel_paths(db);
    ASSERT_TRUE(stored.ok());
    for (const std::string& rel : *stored) {
      if (std::find(walk.files.begin(), walk.files.end(), rel) == walk.files.end()) {
        ASSERT_TRUE(remove_file_from_index(db, rel).ok());
      }
    }
  }

  fs::path project_;
};

// More files than one batch takes, so that the pass commits several
// batches, then changes, removals and new files on top of a full index.
TEST_F(FastPassTest, StoresWhatAFileByFilePassStores) {
  constexpr std::size_t kFiles = 2300;
  write_fixture(kFiles);
  SqliteConnection fast = test::open_test_db(dir() / "fast.db");
  SqliteConnection plain = test::open_test_db(dir() / "plain.db");
  ASSERT_TRUE(plain.exec("PRAGMA synchronous=OFF").ok());  // the same rows, sooner
  // The pass sizes the page cache for itself; the caller's comes back.
  ASSERT_TRUE(fast.exec("PRAGMA cache_size=-65536").ok());

  auto stats = fast_pass(fast);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(value_of(fast, "PRAGMA cache_size"), "-65536");
  // The full-text index built beside the pass leaves no scratch file.
  EXPECT_FALSE(fs::exists(side_full_text_path(dir() / "fast.db")));
  // The log of the one transaction is not kept at its full length.
  EXPECT_EQ(fs::file_size(dir() / "fast.db-wal"), 0u);
  EXPECT_EQ(*stats, (IndexStats{kFiles + 1, 3, 0, 0}));
  file_by_file_pass(plain);
  const IndexDump first = dump(fast);
  EXPECT_EQ(first.chunks.size(),
            static_cast<std::size_t>(std::stoll(value_of(plain, "SELECT count(*) FROM chunks"))));
  EXPECT_GT(first.edges.size(), kFiles);
  EXPECT_FALSE(first.hits.at("budzetu").empty());
  EXPECT_EQ(first, dump(plain));
  expect_sound(fast);

  // Changed files (one keeps some chunks, loses others and gains new
  // ones), removed files and new ones.
  for (std::size_t i : {5u, 6u, 17u, 400u, 2299u}) {
    test::write_file(project_ / fixture_path(i), fixture_text(i, kFiles, 1 + i % 2));
  }
  for (std::size_t i : {3u, 8u, 1200u}) fs::remove(project_ / fixture_path(i));
  for (std::size_t i = kFiles; i < kFiles + 4; ++i) {
    test::write_file(project_ / fixture_path(i), fixture_text(i, kFiles));
  }
  stats = fast_pass(fast);
  ASSERT_TRUE(stats.ok()) << stats.error();
  // The set-aside files are unchanged; the link out is tried again.
  EXPECT_EQ(*stats, (IndexStats{9, 1, kFiles + 3 - 3 - 5, 3}));
  file_by_file_pass(plain);
  const IndexDump second = dump(fast);
  EXPECT_NE(second.chunks, first.chunks);
  EXPECT_FALSE(second.tombstones.empty());
  EXPECT_EQ(second, dump(plain));
  expect_sound(fast);
}

// A pass into an empty index is one transaction with the full-text trigger
// and the secondary indexes dropped: a process killed half-way leaves the
// index empty, its schema whole, and the next pass builds what an
// uninterrupted one builds.
TEST_F(FastPassTest, PassIntoAnEmptyIndexKilledHalfWayLeavesItEmptyAndWhole) {
  constexpr std::size_t kFiles = 3000;
  write_fixture(kFiles);
  const IndexDump whole = uninterrupted_dump();
  const fs::path killed = dir() / "killed.db";
  { (void)test::open_test_db(killed); }
  EXPECT_EXIT(
      {
        SqliteConnection db = test::open_test_db(killed);
        (void)reindex_project(db, project_, extract_document_text, nullptr,
                              [](std::size_t done, std::size_t) {
                                if (done == kFiles / 2) ::raise(SIGKILL);
                              });
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");

  SqliteConnection db = test::open_test_db(killed);
  expect_sound(db);
  EXPECT_EQ(value_of(db,
                     "SELECT (SELECT count(*) FROM files) + (SELECT count(*) FROM chunks) + "
                     "(SELECT count(*) FROM edges)"),
            "0");
  // The killed pass's full-text build beside it is left over, and the next
  // pass removes it.
  EXPECT_TRUE(fs::exists(side_full_text_path(killed)));
  auto stats = fast_pass(db);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->indexed, kFiles + 1);
  expect_sound(db);
  EXPECT_EQ(dump(db), whole);
  EXPECT_FALSE(fs::exists(side_full_text_path(killed)));
}

// When the full-text index cannot be built beside the pass (here its scratch
// file cannot be made), the pass builds it itself, and stores the same.
TEST_F(FastPassTest, PassWhoseSideFullTextCannotStartBuildsItItself) {
  constexpr std::size_t kFiles = 600;
  write_fixture(kFiles);
  const IndexDump whole = uninterrupted_dump();
  const fs::path blocked = dir() / "blocked.db";
  const fs::path in_the_way = side_full_text_path(blocked) / "keep.txt";
  test::write_file(in_the_way, "not ours");
  SqliteConnection db = test::open_test_db(blocked);
  auto stats = fast_pass(db);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->indexed, kFiles + 1);
  expect_sound(db);
  EXPECT_EQ(dump(db), whole);
  EXPECT_TRUE(fs::exists(in_the_way));
}

// Chunk rows as the pass into an empty index writes them: the insert
// trigger dropped inside the transaction.
void insert_plain_chunks(SqliteConnection& db, std::size_t count, SideFullText* side) {
  ASSERT_TRUE(db.exec("DROP TRIGGER chunks_ai").ok());
  auto insert = db.prepare("INSERT INTO chunks(rel_path, heading, text) VALUES(?1, ?2, ?3)");
  ASSERT_TRUE(insert.ok());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text =
        fmt::format("{} {} {}", kSentences[i % kSentenceCount],
                    kSentences[(i * 5 + 3) % kSentenceCount], i % 13 == 0 ? "plan" : "");
    const std::string heading = i % 4 == 0 ? "" : fmt::format("Część {}", i % 9);
    insert->reset();
    ASSERT_TRUE(insert->bind_all(fmt::format("n{}.md", i / 5), heading, text).run().ok());
    if (side != nullptr) side->add(db.last_insert_rowid(), text, heading);
  }
}

IndexDump full_text_dump(SqliteConnection& db) {
  IndexDump out = dump(db);
  out.chunks = rows_of(db, "SELECT id, rel_path, heading, text FROM chunks ORDER BY id");
  return out;
}

// The full-text index built beside the writer, once installed, is the one
// the writer would have built: searches, snippets, ranks and FTS5's own
// check agree, also after later inserts, updates and deletes through the
// triggers on the same connection, which had searched the empty index.
TEST_F(FastPassTest, FullTextBuiltBesideIsTheIndexBuiltInPlace) {
  constexpr std::size_t kChunks = 3000;
  SqliteConnection in_place = test::open_test_db(dir() / "in_place.db");
  SqliteConnection beside = test::open_test_db(dir() / "beside.db");
  ASSERT_TRUE(keyword_search(beside, "plan", 5, std::nullopt).ok());

  ASSERT_TRUE(in_place.exec("BEGIN IMMEDIATE").ok());
  insert_plain_chunks(in_place, kChunks, nullptr);
  ASSERT_TRUE(
      in_place
          .exec("INSERT INTO chunks_fts(rowid, text, heading) SELECT id, text, heading FROM chunks")
          .ok());
  ASSERT_TRUE(restore_chunk_insert_trigger(in_place).ok());
  ASSERT_TRUE(in_place.exec("COMMIT").ok());

  ASSERT_TRUE(beside.exec("BEGIN IMMEDIATE").ok());
  auto side = SideFullText::start(beside);
  ASSERT_TRUE(side.ok()) << side.error();
  const fs::path scratch = (*side)->path();
  EXPECT_TRUE(fs::exists(scratch));
  insert_plain_chunks(beside, kChunks, side->get());
  ASSERT_TRUE((*side)->finish().ok());
  ASSERT_TRUE((*side)->install(beside).ok());
  ASSERT_TRUE(restore_chunk_insert_trigger(beside).ok());
  ASSERT_TRUE(beside.exec("COMMIT").ok());
  (*side)->detach(beside);
  side->reset();
  EXPECT_FALSE(fs::exists(scratch));

  EXPECT_FALSE(full_text_dump(beside).snippets.empty());
  EXPECT_EQ(full_text_dump(beside), full_text_dump(in_place));
  expect_sound(beside);
  EXPECT_EQ(rows_of(beside, "SELECT k, v FROM chunks_fts_config ORDER BY k"),
            rows_of(in_place, "SELECT k, v FROM chunks_fts_config ORDER BY k"));

  for (SqliteConnection* db : {&in_place, &beside}) {
    ASSERT_TRUE(db->exec("INSERT INTO chunks(rel_path, heading, text) VALUES('new.md', 'Nowy', "
                         "'Zupełnie nowy plan wdrożenia')")
                    .ok());
    ASSERT_TRUE(db->exec("UPDATE chunks SET text='Zmieniony plan budżetu' WHERE id=7").ok());
    ASSERT_TRUE(db->exec("DELETE FROM chunks WHERE id IN (1, 2, 1500)").ok());
  }
  EXPECT_EQ(full_text_dump(beside), full_text_dump(in_place));
  EXPECT_EQ(value_of(beside, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'zupełnie'"),
            "1");
  expect_sound(beside);
}

// A build that cannot start leaves nothing behind; one that fails on the
// way (chunk ids out of order) says so at its end and leaves no file.
TEST_F(FastPassTest, SideFullTextFailuresLeaveNothingBehind) {
  // An in-memory index leaves no lock file in the working folder (one an
  // older build left there is removed first).
  fs::remove(":memory:.lock");
  SqliteConnection memory = test::open_test_db(":memory:");
  EXPECT_FALSE(SideFullText::start(memory).ok());
  EXPECT_FALSE(fs::exists(":memory:.lock"));

  SqliteConnection db = test::open_test_db(dir() / "index.db");
  const fs::path scratch = side_full_text_path(dir() / "index.db");
  test::write_file(scratch, "left over by a killed pass");
  auto side = SideFullText::start(db);
  ASSERT_TRUE(side.ok()) << side.error();
  (*side)->add(5, "pięć", "");
  (*side)->add(4, "cztery", "");
  const Status finished = (*side)->finish();
  EXPECT_FALSE(finished.ok());
  side->reset();
  EXPECT_FALSE(fs::exists(scratch));
  expect_sound(db);
}

// The tools sit in the build folder, one level above the test programs.
fs::path build_dir() {
  if (const char* dir = std::getenv("MVL_BUILD_DIR")) return dir;
  const auto exe = executable_dir();
  return exe ? exe->parent_path() : fs::path();
}

// Starts `mvl-index --project <project>` with the environment of the test.
pid_t start_index_tool(const fs::path& project) {
  const std::string program = (build_dir() / "mvl-index").string();
  const std::string flag = "--project";
  const std::string folder = project.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()),
                             const_cast<char*>(folder.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << program;
  return spawned == 0 ? pid : -1;
}

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Kills the pass once the database's log has grown past `wal_bytes` (inside
// a batch, at a commit, in the middle of a checkpoint: wherever the pass
// then is). False when the pass ended first.
bool kill_when_log_reaches(pid_t pid, const fs::path& db_path, std::uintmax_t wal_bytes) {
  const fs::path wal = db_path.string() + "-wal";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    if (size_or_zero(wal) >= wal_bytes) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ADD_FAILURE() << "the pass neither ended nor grew its log";
  return false;
}

int run_index_tool(const fs::path& project) {
  const pid_t pid = start_index_tool(project);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FastPassTest, PassKilledAnywhereLeavesASoundIndexThatTheNextPassCompletes) {
  write_fixture(6000);
  // The index of an uninterrupted pass.
  IndexDump whole;
  {
    test::ScopedEnv root("MVL_DB_ROOT", (dir() / "db-whole").c_str());
    ASSERT_EQ(run_index_tool(project_), 0);
    SqliteConnection db = test::open_test_db(index_db_path(project_));
    whole = dump(db);
  }
  ASSERT_GT(whole.chunks.size(), 6000u);

  test::ScopedEnv root("MVL_DB_ROOT", (dir() / "db-killed").c_str());
  const fs::path db_path = index_db_path(project_);
  int kills = 0;
  // The log grows by every batch and is emptied by each checkpoint; each
  // threshold is met once or several times in a pass.
  for (std::uintmax_t wal_bytes : {std::uintmax_t{1}, std::uintmax_t{256} << 10,
                                   std::uintmax_t{3} << 20, std::uintmax_t{12} << 20}) {
    const pid_t pid = start_index_tool(project_);
    ASSERT_GT(pid, 0);
    if (!kill_when_log_reaches(pid, db_path, wal_bytes)) continue;
    ++kills;
    SCOPED_TRACE(fmt::format("killed at a log of {} bytes", wal_bytes));
    SqliteConnection db = test::open_test_db(db_path);
    ASSERT_TRUE(db.is_open());
    expect_sound(db);
  }
  EXPECT_GE(kills, 2);

  ASSERT_EQ(run_index_tool(project_), 0);
  SqliteConnection db = test::open_test_db(db_path);
  expect_sound(db);
  EXPECT_EQ(dump(db), whole);
}

}  // namespace
}  // namespace mvl
