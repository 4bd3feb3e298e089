// Hostile inputs and faults against the index, the console tools, the
// configuration and the workspace commands: links out of the project, pipes
// and devices, a huge sparse file under a memory limit, a file of 200,000
// links, a 500-word query, a project folder named like an option, six first
// passes at once, damaged databases and configuration files. Every case is
// a row of a table; each table is one test.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/file_read.h"
#include "index/edges.h"
#include "index/extract.h"
#include "index/index_db.h"
#include "index/ingest.h"
#include "index/project_walk.h"
#include "index/search.h"
#include "os/child.h"
#include "support/app_fixture.h"
#include "support/temp_env.h"
#include "workspace/agent_files.h"
#include "workspace/config.h"
#include "workspace/documents.h"
#include "workspace/workspace_walk.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The word that only files outside the project hold.
constexpr const char* kSecret = "tajnehaslozewnatrz";

// Without MVL_BUILD_DIR the tests have to start in a direct subfolder of the build folder, because
// the parent of the current directory is taken as the place of the tools.
fs::path build_dir() {
  if (const char* dir = std::getenv("MVL_BUILD_DIR")) return dir;
  return fs::current_path().parent_path();
}

// The code stays -1 when the child could not be run or left no exit code, so a check for 0 or for
// 1 fails in those cases too.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs one console tool to its end and hands back its exit code and both output streams. Arguments
// travel as separate strings, so a folder name with a dash or a space reaches the tool unchanged.
// A non-empty via_shell is a shell command run first, for settings that a process passes on, such
// as ulimit.
ToolRun run_tool(const std::string& tool, const Args& args, const fs::path& cwd,
                 const EnvPairs& extra = {}, const std::string& via_shell = {}) {
  ChildCommand cmd;
  const fs::path program = build_dir() / tool;
  if (via_shell.empty()) {
    cmd.program = program.string();
    cmd.args = args;
  } else {
    // `sh -c '<via_shell>; exec "$0" "$@"' <program> <args...>`
    cmd.program = "/bin/sh";
    // The first word after the script becomes $0 and the rest "$@", so no argument is parsed by
    // the shell again. exec puts the tool in the shell's own process: limits set before it stay in
    // force and the exit code is the tool's.
    cmd.args = {"-c", via_shell + "; exec \"$0\" \"$@\"", program.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  }
  cmd.env = current_environment();
  // The extras go in after the copy of this process's environment, so a caller can replace a value
  // the fixture set, such as MVL_DB_ROOT.
  for (const auto& [name, value] : extra) env_set(cmd.env, name, value);
  cmd.cwd = cwd;
  cmd.input = ChildInput::Null;
  // A hung tool ends as a failed expectation here and doesn't stall the whole test program.
  cmd.time_limit = std::chrono::seconds(120);
  auto result = run_child(cmd);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  // EXPECT is used above because ASSERT cannot return from a function with a value. The early
  // return keeps the lines below from reading a result that isn't there.
  if (!result.ok()) return {};
  EXPECT_FALSE(result->timed_out) << tool;
  return {result->exit_code.value_or(-1), result->out, result->err};
}

// Gives the first column of the first row as text. Failures come back as "error: ..." and so turn
// up in the caller's comparison. No row gives "", which is how the tests check that a path has no
// entry in files.
std::string query_text(SqliteConnection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement.ok()) return "error: " + statement.error();
  auto row = statement->step();
  if (!row.ok()) return "error: " + row.error();
  if (!*row) return "";
  return statement->column_text(0);
}

// Each test gets a temporary folder with a small project P and, beside it, a folder "outside"
// whose file holds the secret word. The two folders are siblings, so a link from one to the other
// leaves the project.
class HostileTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // This has to be set before any index path is worked out. Tools started by run_tool inherit
    // it, so they and open_db use the same index root.
    db_root_ = std::make_unique<test::ScopedEnv>("MVL_DB_ROOT", (dir() / "db").c_str());
    // This file and real.md count in every pass: a test that adds five files expects indexed=7.
    test::write_file(project() / "_project.md", "---\ntitle: P\nstatus: active\n---\n");
    test::write_file(project() / "notes/real.md", "# Real\n\nzwykła notatka o budżecie\n");
    test::write_file(outside() / "secret.md", std::string("# Secret\n\n") + kSecret + "\n");
  }
  void TearDown() override {
    db_root_.reset();
    TempDirTest::TearDown();
  }

  fs::path project() const { return dir() / "P"; }
  fs::path outside() const { return dir() / "outside"; }

  SqliteConnection open_db() {
    // Called after a tool run, this opens the database the tool just wrote; called first, it gives
    // the test an index to fill in its own process.
    auto db = open_index_db(index_db_path(project()));
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
    return std::move(db).value();
  }

 private:
  std::unique_ptr<test::ScopedEnv> db_root_;
};

// ---------------------------------------------------------------------------
// What a pass reads: links out of the project, pipes, devices, size.

enum class Expect { Indexed, Skipped, NotWalked };

// Indexed means a row with status "ok", Skipped a row with status "skipped" and a reason,
// NotWalked no row at all. The reason is compared as a substring, so a row may give just the part
// that matters.
struct ReadCase {
  const char* name;
  std::function<void(const fs::path& project, const fs::path& outside)> make;
  const char* rel_path;
  Expect expect;
  std::string_view reason;  // part of the skip reason
};

// All the odd entries sit in one project and meet one pass, so the test also shows that none of
// them stops the pass or spoils the result of another.
TEST_F(HostileTest, APassReadsOnlyRegularFilesInsideTheProject) {
  const fs::path dev_zero = "/dev/zero";
  // A relative link target is resolved from the folder that holds the link:
  // ../../outside/secret.md in P/notes leads to the folder beside P. An ASSERT inside a lambda
  // leaves only that lambda, and the test goes on with the next case.
  const ReadCase cases[] = {
      {"file link out", [](auto& p, auto& o) { fs::create_symlink(o / "secret.md", p / "s.md"); },
       "s.md", Expect::Skipped, kOutsideProjectReason},
      {"relative link climbing out",
       [](auto& p, auto&) { fs::create_symlink("../../outside/secret.md", p / "notes/up.md"); },
       "notes/up.md", Expect::Skipped, kOutsideProjectReason},
      {"link to /etc/passwd",
       [](auto& p, auto&) { fs::create_symlink("/etc/passwd", p / "pw.txt"); }, "pw.txt",
       Expect::Skipped, kOutsideProjectReason},
      {"link to /proc/self/environ",
       [](auto& p, auto&) { fs::create_symlink("/proc/self/environ", p / "env.md"); }, "env.md",
       Expect::Skipped, kOutsideProjectReason},
      {"link in the project to a link out",
       [](auto& p, auto& o) {
         // chain.md points to a path inside the project, and only the second hop leaves it. A
         // check of the first target alone would let it through.
         fs::create_symlink(o / "secret.md", p / "notes/hop.md");
         fs::create_symlink("notes/hop.md", p / "chain.md");
       },
       "chain.md", Expect::Skipped, kOutsideProjectReason},
      {"folder link out", [](auto& p, auto& o) { fs::create_directory_symlink(o, p / "ext"); },
       "ext/secret.md", Expect::NotWalked, ""},
      {"FIFO", [](auto& p, auto&) { ASSERT_EQ(::mkfifo((p / "pipe.md").c_str(), 0600), 0); },
       "pipe.md", Expect::NotWalked, ""},
      {"link to a FIFO",
       [](auto& p, auto& o) {
         // Opening a FIFO for reading blocks until a writer comes, so the pass has to find out the
         // type of the link's target without a plain open.
         ASSERT_EQ(::mkfifo((o / "fifo.md").c_str(), 0600), 0);
         fs::create_symlink(o / "fifo.md", p / "lp.md");
       },
       "lp.md", Expect::NotWalked, ""},
      {"link to a device", [&](auto& p, auto&) { fs::create_symlink(dev_zero, p / "dev.md"); },
       "dev.md", Expect::NotWalked, ""},
      {"file above the size limit",
       [](auto& p, auto&) { test::write_file(p / "big.md", std::string((1 << 20) + 10, 'x')); },
       "big.md", Expect::Skipped, "plik za duży: 2 MiB (limit 1 MiB)"},
      {"link inside the project",
       [](auto& p, auto&) { fs::create_symlink("notes/real.md", p / "in.md"); }, "in.md",
       Expect::Indexed, ""},
  };
  // With a limit of 1 MiB (1,048,576 bytes) big.md is ten bytes too large. The expected reason
  // says 2 MiB, so the size in the message is rounded up.
  test::ScopedEnv limit("MVL_INDEX_MAX_FILE_MB", "1");
  for (const ReadCase& c : cases) c.make(project(), outside());

  SqliteConnection db = open_db();
  auto stats = reindex_project(db, project(), &extract_document_text, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error();
  // This looks through all chunks and not just the rows of the cases, so secret text stored under
  // an unexpected path is found as well.
  EXPECT_EQ(query_text(
                db, std::string("SELECT count(*) FROM chunks WHERE text LIKE '%") + kSecret + "%'"),
            "0")
      << "no text from outside the project is indexed";
  for (const ReadCase& c : cases) {
    // The paths come from the table above and contain no quotes, so they can be joined into the
    // SQL text.
    const std::string where = std::string(" FROM files WHERE rel_path='") + c.rel_path + "'";
    const std::string status = query_text(db, "SELECT status" + where);
    switch (c.expect) {
      case Expect::Indexed:
        EXPECT_EQ(status, "ok") << c.name;
        break;
      case Expect::NotWalked:
        EXPECT_EQ(status, "") << c.name;
        break;
      case Expect::Skipped:
        EXPECT_EQ(status, "skipped") << c.name;
        EXPECT_NE(query_text(db, "SELECT skip_reason" + where).find(c.reason), std::string::npos)
            << c.name << ": " << query_text(db, "SELECT skip_reason" + where);
        break;
    }
  }
  // The next pass finds the same and reads nothing new.
  auto again = reindex_project(db, project(), &extract_document_text, nullptr);
  // Zero newly indexed files means that skipped entries are not taken up again as new and that the
  // inner link in.md counts as unchanged.
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->indexed, 0u);
}

// The walk below reports bare file names. The folder link is therefore checked by secret.md, a
// name that no other case puts into the project.
TEST_F(HostileTest, WalksThatReadTextPassOverLinksOut) {
  struct WalkCase {
    const char* name;
    std::function<void(const fs::path& project, const fs::path& outside)> make;
    const char* file;
    bool visited;
  };
  const WalkCase cases[] = {
      {"file link out", [](auto& p, auto& o) { fs::create_symlink(o / "secret.md", p / "s.md"); },
       "s.md", false},
      {"link to /proc",
       [](auto& p, auto&) { fs::create_symlink("/proc/self/environ", p / "e.md"); }, "e.md", false},
      {"folder link out", [](auto& p, auto& o) { fs::create_directory_symlink(o, p / "ext"); },
       "secret.md", false},
      {"FIFO", [](auto& p, auto&) { ASSERT_EQ(::mkfifo((p / "f.md").c_str(), 0600), 0); }, "f.md",
       false},
      {"link inside", [](auto& p, auto&) { fs::create_symlink("notes/real.md", p / "in.md"); },
       "in.md", true},
  };
  for (const WalkCase& c : cases) c.make(project(), outside());
  std::vector<std::string> seen;
  // Every name in the table ends in .md, so an entry that is left out was left out for what it is
  // and not by the name filter.
  walk_workspace_files(
      project(), ArchivedProjects::enter,
      [](std::string_view name) { return name.ends_with(".md"); },
      [&](const fs::path&, const std::string& name) { seen.push_back(name); });
  for (const WalkCase& c : cases) {
    EXPECT_EQ(std::find(seen.begin(), seen.end(), c.file) != seen.end(), c.visited) << c.name;
  }
  // The reader has its own check for callers that come with a path and no walk: it refuses the
  // link out and follows the link that stays inside.
  EXPECT_FALSE(read_file_text_within(project(), project() / "s.md").ok());
  EXPECT_TRUE(read_file_text_within(project(), project() / "in.md").ok());
}

// A 3 GB sparse file under a 2 GB address-space limit: the limit is set in
// the child's shell only, so it never touches this test program.
TEST_F(HostileTest, AHugeSparseFileUnderAMemoryLimitIsSkippedAndThePassCompletes) {
  {
    const int fd = ::open((project() / "huge.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so the file takes almost no disk space. The
    // shift is done in off_t because 3 << 30 doesn't fit a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
  }
  // The first run creates the index; the second meets a row that already says skipped. Both must
  // exit with 0.
  for (int run = 0; run < 2; ++run) {
    // ulimit -v counts in KiB, so 2097152 is 2 GiB. Loading or mapping the 3 GiB file whole would
    // exceed it.
    ToolRun r = run_tool("mvl-index", {"--project", "P"}, dir(), {}, "ulimit -v 2097152");
    EXPECT_EQ(r.code, 0) << "run " << run << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("indexed=")) << r.out;
  }
  SqliteConnection db = open_db();
  // The test sets no MVL_INDEX_MAX_FILE_MB, so the reason is expected to show the 64 MiB default.
  // 3 GiB is 3072 MiB.
  EXPECT_EQ(query_text(db, "SELECT status FROM files WHERE rel_path='huge.md'"), "skipped");
  EXPECT_EQ(query_text(db, "SELECT skip_reason FROM files WHERE rel_path='huge.md'"),
            "plik za duży: 3072 MiB (limit 64 MiB) — pominięty");
}

// ---------------------------------------------------------------------------
// Inputs large enough to make a quadratic loop hang.

TEST_F(HostileTest, ManyLinksInOneFileAreDedupedAndIndexed) {
  struct LinkCase {
    const char* name;
    std::size_t links;
    std::size_t distinct;
  };
  // The three rows keep the number of links and change the number of distinct targets. A dedupe
  // that scans a list of the targets seen so far would be slowest on the first row.
  const LinkCase cases[] = {
      {"200,000 distinct links", 200000, 200000},
      {"200,000 links to 1,000 targets", 200000, 1000},
      {"200,000 links to one target", 200000, 1},
  };
  for (const LinkCase& c : cases) {
    std::string body = "# Links\n";
    // The longest link, "[[n199999]] ", has 12 bytes, so this room covers nearly the whole text
    // and saves repeated growth.
    body.reserve(c.links * 12);
    for (std::size_t i = 0; i < c.links; ++i)
      body += "[[n" + std::to_string(i % c.distinct) + "]] ";
    const auto targets = body_link_targets(body);
    // ASSERT, because front() and back() below need a list that isn't empty. With 1,000 targets, i
    // % distinct runs n0 to n999 and starts over, so first-seen order ends with n999.
    ASSERT_EQ(targets.size(), c.distinct) << c.name;
    EXPECT_EQ(targets.front(), "n0") << c.name;
    EXPECT_EQ(targets.back(), "n" + std::to_string(c.distinct - 1))
        << c.name << ": first-seen order";
  }
  std::string body = "# Links\n";
  for (std::size_t i = 0; i < 200000; ++i) body += "[[n" + std::to_string(i) + "]] ";
  test::write_file(project() / "links.md", body);
  SqliteConnection db = open_db();
  // One file is indexed directly, with no walk of the project. All its targets differ, so each
  // link must give one edge row.
  auto outcome = index_file(db, project(), "links.md", &extract_document_text, nullptr);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM edges WHERE src_rel_path='links.md'"), "200000");
}

TEST_F(HostileTest, LongQueriesSearchFewDistinctSelectiveWords) {
  // Common words in every file; one rare word in one file.
  const std::string common =
      "plan budżetu zespół kwartał raport wdrożenie harmonogram spotkanie przegląd";
  // With rare.md the nine common words stand in 31 files and the rare word in one, which gives the
  // term choice a clear difference in frequency to work with.
  for (int i = 0; i < 30; ++i) {
    test::write_file(project() / ("notes/n" + std::to_string(i) + ".md"),
                     "# N\n\n" + common + "\n");
  }
  test::write_file(project() / "notes/rare.md", "# R\n\n" + common + " zrzędliwy\n");
  SqliteConnection db = open_db();
  ASSERT_TRUE(reindex_project(db, project(), &extract_document_text, nullptr).ok());

  // The space after each round keeps the last word of one copy apart from the first word of the
  // next.
  auto repeat = [](const std::string& words, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += words + " ";
    return out;
  };
  std::string distinct_500;
  // None of these words is in any file, so they fill the query without helping to find anything.
  for (int i = 0; i < 500; ++i) distinct_500 += "słowo" + std::to_string(i) + " ";
  struct QueryCase {
    const char* name;
    std::string query;
    std::size_t terms;
  };
  // The pasted paragraph has 9 common, 500 invented and one rare word, 510 distinct in all. The
  // rare one stands last, so a cut that simply kept the first terms would lose it. Twelve words
  // must pass uncut, which needs a kMaxQueryTerms of at least 12.
  const QueryCase cases[] = {
      {"one word 500 times", repeat("budżetu", 500), 1},
      {"one word in many letter cases", repeat("Budżetu BUDŻETU budżetu", 100), 1},
      {"500 distinct words", distinct_500, kMaxQueryTerms},
      {"a pasted paragraph with the rare word last",
       repeat(common, 50) + distinct_500 + "zrzędliwy", kMaxQueryTerms},
      {"twelve distinct words", "a1 a2 a3 a4 a5 a6 a7 a8 a9 b10 b11 b12", 12},
  };
  for (const QueryCase& c : cases) {
    auto match = fts_match_query_for(db, c.query);
    ASSERT_TRUE(match.ok()) << c.name;
    std::size_t terms = 1;
    // Terms are counted by their separators: "a OR b OR c" has two, and with the starting 1 that
    // makes three. The step of 4 is the length of " OR ".
    for (std::size_t at = 0; (at = match->find(" OR ", at)) != std::string::npos; at += 4) ++terms;
    EXPECT_EQ(terms, c.terms) << c.name << ": " << *match;
  }
  // The rare word survives the cut and ranks its file first.
  auto hits = search_index(db, cases[3].query, 3, SearchMode::keyword, nullptr, std::nullopt,
                           SearchFilters{});
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().rel_path, "notes/rare.md");
}

// ---------------------------------------------------------------------------
// Child programs and concurrent writers.

TEST_F(HostileTest, AProjectFolderNamedLikeAnOptionIsNeverReadAsOne) {
  // If pandoc took the path for an option, the first two names would ask it to write a file "pwn",
  // and a lone "-" commonly stands for standard input. The tool gets each name as a relative path,
  // so nothing in front of it hides the dash.
  const struct { const char* folder; } cases[] = {{"-opwn"}, {"--output=pwn"}, {"-"}};
  for (const auto& c : cases) {
    const fs::path p = dir() / c.folder;
    test::write_file(p / "_project.md", "---\ntitle: X\nstatus: active\n---\n");
    test::write_file(p / "x.rtf", "{\\rtf1\\ansi hello rtf}");
    ToolRun r = run_tool("mvl-index", {"--project", c.folder}, dir());
    EXPECT_EQ(r.code, 0) << c.folder << ": " << r.err;
    // The tool starts in dir(), so a relative output name read as an option would be expected to
    // land there.
    EXPECT_FALSE(fs::exists(dir() / "pwn")) << c.folder << ": pandoc wrote outside the project";
    auto db = open_index_db(index_db_path(p));
    ASSERT_TRUE(db.ok());
    const std::string status = query_text(*db, "SELECT status FROM files WHERE rel_path='x.rtf'");
    // The result depends on whether pandoc is installed. A skip is accepted only with the reason
    // for an absent pandoc, so a conversion that failed because of the folder name still fails the
    // test.
    EXPECT_TRUE(status == "ok" || status == "skipped") << c.folder;
    if (status == "skipped") {
      EXPECT_EQ(query_text(*db, "SELECT skip_reason FROM files WHERE rel_path='x.rtf'"),
                "brak pandoc (DOCX/PPTX/ODT/RTF)")
          << c.folder;
    }
  }
}

// The race is in creating the database: six processes find none and all set it up. It depends on
// timing, so 50 rounds with six writers each make 300 runs.
TEST_F(HostileTest, SixFirstPassesAtOnceAllSucceed) {
  constexpr int kRounds = 50;
  constexpr int kWriters = 6;
  for (int i = 0; i < 20; ++i)
    test::write_file(project() / ("f" + std::to_string(i) + ".md"), "# T\n\nsłowo\n");
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A new index root per round makes every round a first pass. It replaces the fixture's value
    // in the child's environment only.
    const EnvPairs env = {
        {"MVL_DB_ROOT", (dir() / ("db-round-" + std::to_string(round))).string()}};
    std::vector<std::future<ToolRun>> runs;
    for (int w = 0; w < kWriters; ++w) {
      // launch::async gives each run its own thread; a deferred run would start only in get(), one
      // after another, with no race. The lambda holds env by reference, which works because all
      // the runs are collected before the round ends.
      runs.push_back(std::async(std::launch::async, [&] {
        return run_tool("mvl-index", {"--project", "P"}, dir(), env);
      }));
    }
    for (auto& run : runs) {
      ToolRun r = run.get();
      if (r.code != 0) {
        ++failures;
        ADD_FAILURE() << "round " << round << ": " << r.err;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// A kill -9 of the tool leaves no extractor running on under init.
TEST_F(HostileTest, ChildrenDieWithTheirParent) {
  // This folder goes first on the tool's PATH, so the script below is found ahead of an installed
  // pandoc.
  const fs::path bin = dir() / "bin";
  const fs::path pid_file = dir() / "pandoc.pid";
  // $$ is the shell's process id, and exec keeps it for sleep, so the file names the very process
  // to watch. The 30 seconds limit how long a survivor could stay around.
  test::write_file(bin / "pandoc",
                   "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  // Without the execute bit the search along PATH would pass over the script.
  fs::permissions(bin / "pandoc", fs::perms::owner_all);
  // The content doesn't matter: the file only has to be of a type handed to pandoc, and the script
  // never reads it.
  test::write_file(project() / "doc.docx", "x");

  // run_tool returns only after the tool has ended. Here the test needs the process id while the
  // tool is still at work, so it forks by itself.
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  // The changes to PATH and the working folder stay in this child. It leaves by _exit if something
  // fails, so no second copy of the test program carries on.
  if (tool == 0) {
    const std::string path = bin.string() + ":/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
    if (::chdir(dir().c_str()) != 0) ::_exit(126);
    const std::string program = (build_dir() / "mvl-index").string();
    ::execl(program.c_str(), program.c_str(), "--project", "P", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits at most 200 times 50 ms, ten seconds. Empty text means the script hasn't written its id
  // yet, and stol stops at the newline after the number.
  pid_t extractor = 0;
  for (int i = 0; i < 200 && extractor == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = test::read_file(pid_file);
    if (!text.empty()) extractor = static_cast<pid_t>(std::stol(text));
  }
  ASSERT_NE(extractor, 0) << "the fake pandoc never started";
  ::kill(tool, SIGKILL);
  // SIGKILL cannot be caught, so the tool had no chance to stop its child itself. Waiting here
  // makes sure it is dead before the extractor is checked.
  int status = 0;
  ::waitpid(tool, &status, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::string stat = test::read_file("/proc/" + std::to_string(extractor) + "/stat");
    // The line has the form "123 (sleep) S ...". A program name may itself contain spaces or
    // brackets, so the last ")" is the one to search for, and the state letter comes two
    // characters after it. Z is a zombie, which is dead and only waits to be collected, so it
    // counts as gone.
    const std::size_t close = stat.rfind(')');
    gone = stat.empty() ||
           (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "pandoc " << extractor << " runs on";
  if (!gone) ::kill(extractor, SIGKILL);
}

// ---------------------------------------------------------------------------
// Damaged index databases: the pass builds a new one, search says what to do.

TEST_F(HostileTest, ADamagedIndexIsSetAsideAndBuiltAgain) {
  struct DamageCase {
    const char* name;
    std::function<void(const fs::path& db)> damage;
  };
  // The cases fail at different depths: no SQLite file at all, a readable SQLite file that lacks
  // one table, and a file with only its start destroyed. A check of the header alone would miss
  // the second.
  const DamageCase cases[] = {
      {"garbage bytes", [](const fs::path& db) { test::write_file(db, std::string(8192, 'x')); }},
      {"full-text table dropped",
       [](const fs::path& db) {
         // Without the CREATE flag a wrong path gives an error here and not a new, empty database.
         auto raw = SqliteConnection::open(db, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(raw.ok());
         ASSERT_TRUE(raw->exec("DROP TABLE chunks_fts").ok());
       }},
      {"header overwritten",
       [](const fs::path& db) {
         const int fd = ::open(db.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         // SQLite's signature takes the first 16 bytes, so these 17 cover it and leave the pages
         // after it as they were.
         ASSERT_EQ(::pwrite(fd, "not sqlite at all", 17, 0), 17);
         ::close(fd);
       }},
  };
  const fs::path db_path = index_db_path(project());
  for (const DamageCase& c : cases) {
    // Every case begins with a sound index, and the run after the damage is the one under test.
    ASSERT_EQ(run_tool("mvl-index", {"--project", "P"}, dir()).code, 0) << c.name;
    c.damage(db_path);
    ToolRun r = run_tool("mvl-index", {"--project", "P"}, dir());
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    // An exit code of 0 could also come from an empty new index. Finding real.md shows that its
    // text was read in again, although the file itself hadn't changed.
    ToolRun found =
        run_tool("mvl-search", {"--project", "P", "--mode", "keyword", "budżecie"}, dir());
    EXPECT_EQ(found.code, 0) << c.name << ": " << found.err;
    EXPECT_NE(found.out.find("notes/real.md"), std::string::npos) << c.name;
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(db_path.parent_path())) {
      kept = kept || entry.path().filename().native().starts_with("knowledge.db.damaged-");
    }
    EXPECT_TRUE(kept) << c.name << ": the damaged file is kept";
    // This removes the new index together with the kept copy. A copy left over from one case would
    // satisfy the check in the next.
    fs::remove_all(db_path.parent_path());
  }
}

TEST_F(HostileTest, SearchSaysWhatIsWrongWithTheIndex) {
  struct SearchCase {
    const char* name;
    std::function<fs::path()> make;  // the --db argument
    std::string_view error;
    std::string_view hint;
  };
  // For SQLite a file of zero bytes is a valid database without tables, so it is reported as not
  // built yet. Bytes with no SQLite header are reported as damaged.
  const SearchCase cases[] = {
      {"a folder",
       [&] {
         fs::create_directories(dir() / "folder.db");
         return dir() / "folder.db";
       },
       "is a folder, not an index database file", "hint: --db takes the path of knowledge.db"},
      {"an empty file (a full disk)",
       [&] {
         test::write_file(dir() / "empty.db", "");
         return dir() / "empty.db";
       },
       "the index is not built yet or is being created", "hint: run `mvl-index"},
      {"garbage",
       [&] {
         test::write_file(dir() / "bad.db", std::string(4096, 'z'));
         return dir() / "bad.db";
       },
       "index damaged", "hint: the index is damaged"},
  };
  for (const SearchCase& c : cases) {
    // make() runs here and creates the path it returns. The message and the hint belong on stderr,
    // and stdout has to stay empty, so a program reading the results gets no error text among
    // them.
    ToolRun r =
        run_tool("mvl-search", {"--db", c.make().string(), "--mode", "keyword", "x"}, dir());
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// Progress goes to a terminal only; the counts line stays as it is.
TEST_F(HostileTest, ProgressIsShownOnlyOnATerminal) {
  for (int i = 0; i < 5; ++i)
    test::write_file(project() / ("f" + std::to_string(i) + ".md"), "# T\n\nx y\n");
  // run_child collects stderr, so it is no terminal and no progress may appear. The five files
  // here and the fixture's two make the 7.
  ToolRun piped = run_tool("mvl-index", {"--project", "P"}, dir());
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err.find("indexing:"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.out, "indexed=7 unchanged=0 skipped=0 removed=0\n");

  // With the old index still there, the second run would report the seven files as unchanged.
  fs::remove_all(dir() / "db");
  int master = -1;
  int out_pipe[2];
  // The pipe is made before the fork so that both sides have it. It separates the counts line on
  // stdout from the progress, which goes to the terminal.
  ASSERT_EQ(::pipe(out_pipe), 0);
  // forkpty puts the child's three standard streams on a new terminal. Only stdout is then moved
  // to the pipe, so stderr is still a terminal for the tool.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::close(out_pipe[0]);
    if (::chdir(dir().c_str()) != 0) ::_exit(126);
    const std::string program = (build_dir() / "mvl-index").string();
    ::execl(program.c_str(), program.c_str(), "--project", "P", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  // With the parent's write end closed, the child holds the last one, so the pipe reports its end
  // once the child exits.
  std::string terminal, out;
  char buffer[4096];
  // On Linux the terminal's master side gives an error, not 0, when the other side has closed; the
  // test for > 0 ends the loop either way. Reading the terminal to its end first works because the
  // short counts line fits in the pipe's buffer.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
    terminal.append(buffer, static_cast<std::size_t>(n));
  for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(terminal.find("indexing: 7 / 7 files"), std::string::npos) << terminal;
  EXPECT_EQ(out, "indexed=7 unchanged=0 skipped=0 removed=0\n");
}

// ---------------------------------------------------------------------------
// The configuration file.

class HostileConfigTest : public test::TempDirTest {
 protected:
  // load_config and save_config take no path from the tests, so this folder has to be the one they
  // work out by themselves.
  fs::path folder() const { return config_home() / "io.mervoline.desktop"; }
  fs::path file() const { return folder() / "config.json"; }
};

TEST_F(HostileConfigTest, AnUnreadableConfigurationLoadsDefaultsWithoutWaiting) {
  struct ConfigCase {
    const char* name;
    std::function<void(const fs::path& file)> make;
  };
  // Each kind breaks a plain read in its own way: a FIFO blocks the open until a writer comes,
  // /dev/zero never ends, and a folder has no text to read.
  const ConfigCase cases[] = {
      {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"link to a FIFO",
       [](const fs::path& f) {
         ASSERT_EQ(::mkfifo((f.parent_path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(f.parent_path() / "fifo", f);
       }},
      {"folder", [](const fs::path& f) { fs::create_directories(f); }},
      {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
  };
  for (const ConfigCase& c : cases) {
    // The entry of the case before has to go first, because mkfifo and create_symlink fail on a
    // name that is already in use.
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.make(file());
    // Loading runs on its own thread so that a wait can be noticed after five seconds.
    auto loading = std::async(std::launch::async, [] { return load_config(); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": load_config waits";
      // Let the blocked reader go.
      const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing succeeds on a FIFO only while somebody has it open for
      // reading. It lets that reader's open return, and the close gives it the end of the file, so
      // get() below can finish.
      if (fd >= 0) ::close(fd);
    }
    const AppConfig config = loading.get();
    EXPECT_EQ(config.background_analysis, BackgroundAnalysis::off) << c.name;
    EXPECT_EQ(config.workspace_root, default_workspace_root()) << c.name;
  }
}

TEST_F(HostileConfigTest, ADamagedConfigurationIsKeptBeforeTheNextSave) {
  struct DamagedCase {
    const char* name;
    std::string text;
  };
  // The texts are damaged at three levels: JSON that stops halfway, bytes that cannot occur in
  // UTF-8, and complete JSON that names one key twice.
  const DamagedCase cases[] = {
      {"cut off",
       "{\"dashboard_url\": \"https://crewvault.app\", \"workspace_root\": \"/home/u/ws\""},
      {"not UTF-8", std::string("{\"workspace_root\": \"\xff\xfe\"}")},
      {"duplicate key", "{\"a\": 1, \"a\": 2}"},
  };
  for (const DamagedCase& c : cases) {
    // An empty folder for each case makes the count of copies below start at zero.
    fs::remove_all(folder());
    test::write_file(file(), c.text);
    ASSERT_TRUE(update_config([](AppConfig& config) {
                  config.sync_interval_secs = 123;
                  return true;
                }).ok())
        << c.name;
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename().native().starts_with("config.json.damaged-"))
        kept.push_back(entry.path());
    }
    // ASSERT, since front() needs an element. The copy must match the damaged text byte for byte,
    // so the user can still recover settings from it.
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(test::read_file(kept.front()), c.text) << c.name;
    EXPECT_TRUE(read_app_config(test::read_file(file())).ok()) << c.name;
    // A good file is replaced without a copy.
    ASSERT_TRUE(update_config([](AppConfig& config) {
                  // A value other than 123 makes this a real change to the file, so the save has
                  // something to write.
                  config.sync_interval_secs = 124;
                  return true;
                }).ok());
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
      copies += entry.path().filename().native().starts_with("config.json.damaged-") ? 1 : 0;
    }
    // The one copy is still the one from the first save: a configuration that can be read is
    // replaced without leaving another.
    EXPECT_EQ(copies, 1u) << c.name;
  }
}

TEST_F(HostileConfigTest, StaleTemporariesGoAndTheFolderIsPrivate) {
  // save_config creates the folder here, so the check that follows sees the permissions it chose
  // itself: 0700, for the owner alone.
  ASSERT_TRUE(save_config(default_app_config()).ok());
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The number after "config.json." is the id of the process that wrote the file. The two large
  // ids lie above the highest one Linux gives out, so their files are left over, while this test's
  // own id belongs to a live process. The last two names don't fit the pattern and stay, even the
  // one with a dead id.
  const struct {
    std::string name;
    bool stays;
  } cases[] = {
      {".config.json.999999999-0.tmp", false},  // no such process
      {".config.json.999999998-12.tmp", false},
      {".config.json." + std::to_string(::getpid()) + "-0.tmp", true},  // a live writer's
      {".config.json.tmp", true},                                       // not our pattern
      {"notes.999999999-0.tmp", true},
  };
  for (const auto& c : cases) test::write_file(folder() / c.name, "{}");
  clean_stale_config_temps();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.name), c.stays) << c.name;
}

// ---------------------------------------------------------------------------
// Writes through links, through the commands as the front end calls them.

class HostileShellTest : public test::ShellTest {};

TEST_F(HostileShellTest, NoWriteGoesThroughALinkOutOfTheWorkspace) {
  const fs::path root = workspace();
  const fs::path out = dir() / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(out);
  use_workspace(root);
  struct LinkCase {
    const char* name;
    std::function<void()> make;
    const char* command;
    std::string args;
  };
  const fs::path linked = root / "linked";
  const fs::path claude = root / "withlink";
  const fs::path notes = root / "withnotes";
  // The order of the rows matters: the second has nothing to make because it uses the link left by
  // the first.
  const LinkCase cases[] = {
      {"scaffold_project onto a linked folder", [&] { fs::create_directory_symlink(out, linked); },
       "scaffold_project", R"({"name":"linked"})"},
      {"fix_project of a linked project folder", [] {}, "fix_project",
       json::quote((linked / "_project.md").string())},
      {"fix_project through a linked .claude",
       [&] {
         // The project comes first, since the link is put inside the folder it creates.
         test::make_project(root, "withlink");
         fs::create_directory_symlink(out, claude / ".claude");
       },
       "fix_project", json::quote((claude / "_project.md").string())},
      {"fix_project through a linked notes folder",
       [&] {
         test::make_project(root, "withnotes");
         fs::create_directory_symlink(out, notes / "notes");
       },
       "fix_project", json::quote((notes / "_project.md").string())},
      {"generate_index of a link to another project",
       [&] {
         // The alias leads to a folder that is inside the workspace, and it is still refused: a
         // project reached through a link doesn't count as one.
         test::make_project(root, "alpha");
         fs::create_directory_symlink(root / "alpha", root / "alias");
       },
       "generate_index", "{\"project\":" + json::quote((root / "alias").string()) + "}"},
  };
  for (const LinkCase& c : cases) {
    c.make();
    std::string args = c.args;
    // The fix_project rows give only a quoted path, which is wrapped here into {"path":"..."}. The
    // other rows begin with a brace and are sent as they are.
    if (args.front() == '"') args = "{\"path\":" + args + "}";
    const Answer answer = call(c.command, args);
    EXPECT_FALSE(answer.ok) << c.name << ": " << answer.json;
    EXPECT_NE(answer.json.find("outside_workspace"), std::string::npos)
        << c.name << ": " << answer.json;
    // The target folder isn't cleared between cases, so it has to stay empty through the whole
    // table.
    EXPECT_TRUE(fs::is_empty(out)) << c.name << ": wrote into the link's target";
  }
  // A project file that is a pipe or a link out is never read by a listing.
  const struct {
    const char* name;
    std::function<void(const fs::path& project_file)> make;
  } listing_cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"linkout", [&](const fs::path& f) { fs::create_symlink(out / "_project.md", f); }},
  };
  // This waits until the table above is done, because those cases need an empty target. It is a
  // valid project file, so only the link can keep "linkout" off the list.
  test::write_file(out / "_project.md", "---\ntitle: L\nstatus: active\n---\n");
  for (const auto& c : listing_cases) {
    fs::create_directories(root / c.name);
    c.make(root / c.name / "_project.md");
  }
  auto listing = std::async(std::launch::async, [&] { return list_projects(root); });
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "list_projects waits on a pipe";
  // The list may well hold the projects made earlier, so the test looks only for the two names
  // that mustn't be there.
  for (const ProjectEntry& p : listing.get()) {
    for (const auto& c : listing_cases) EXPECT_NE(p.name, c.name);
  }
  fs::remove(out / "_project.md");

  // A folder that is a link is never a project: not listed, never set up.
  test::write_file(out / "_project.md", "---\ntitle: L\nstatus: active\n---\n");
  // The link "linked" now leads to a folder with a valid project file, so a listing that followed
  // it would show it as a project.
  for (const ProjectEntry& p : list_projects(root)) EXPECT_NE(p.name, "linked");
  EXPECT_FALSE(install_knowledge_skill(linked).ok());
  // A refusal alone isn't enough: nothing may have been created in the link's target before the
  // error.
  EXPECT_FALSE(fs::exists(out / ".claude"));
}

TEST_F(HostileShellTest, AnOverlongFolderNameGetsTheNameError) {
  use_workspace(workspace());
  fs::create_directories(workspace());
  const struct {
    std::size_t length;
    bool ok;
  } cases[] = {{255, true}, {256, false}, {300, false}, {4000, false}};
  // Common Linux file systems allow 255 bytes in a name, and each "a" is one byte, so 255 is the
  // last length that works and 256 the first that fails.
  for (const auto& c : cases) {
    const Answer answer =
        call("create_folder", "{\"name\":\"" + std::string(c.length, 'a') + "\"}");
    EXPECT_EQ(answer.ok, c.ok) << c.length << ": " << answer.json;
    if (!c.ok) {
      // Error 36 is ENAMETOOLONG on Linux. The whole answer is compared, quotes included, so the
      // command has to return this text and nothing around it.
      EXPECT_EQ(answer.json, "\"File name too long (os error 36)\"") << c.length;
    }
  }
}

}  // namespace
}  // namespace mvl
