// The file module: path rules, reads and writes beneath a held root, links,
// pipes and devices, temporaries of killed writers, and edits of several
// writers at once.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "files/edit.h"
#include "files/root.h"
#include "support/temp_env.h"

namespace mvl::files {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Exercises the file module on a real temporary tree, where root is the folder handed to the
// module and outside is its sibling that must stay as it was. Tests plant links, pipes, modes and
// leftover temporaries with plain filesystem calls, act through a held Root or the free functions,
// and then read the disk directly, so the module is not its own witness. The path rules run
// without the fixture. In the threaded tests the writers share one Root and count failures in an
// atomic, which is checked after the join.
class FilesTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::write_file(root_path() / "notes/a.md", "# A\n");
    test::write_file(outside() / "victim.md", "outside text\n");
    test::write_file(outside() / "dir/victim.md", "outside text\n");
  }
  fs::path root_path() const { return dir() / "root"; }
  fs::path outside() const { return dir() / "outside"; }
  Root root() const {
    auto r = Root::open(root_path());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return std::move(r).value();
  }
  void expect_outside_untouched(const std::string& what) {
    EXPECT_EQ(test::read_file(outside() / "victim.md"), "outside text\n") << what;
    EXPECT_EQ(test::read_file(outside() / "dir/victim.md"), "outside text\n") << what;
    // The contents alone would not show a new file, so the entries are counted too: victim.md, dir
    // and dir/victim.md make three.
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(outside())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 3u) << what << ": something appeared outside";
  }
};

TEST(PathRules, RelativePathsInsideARoot) {
  // Nothing here is created on disk. /wx/a.md is refused although it begins with the characters
  // /w, because the comparison is by whole components. /w//a/./b.md loses the doubled slash and
  // the dot and gives a/b.md. The NUL row needs the s suffix: a plain literal would end at
  // /w/keep.md and be accepted. A name of 255 bytes passes and one of 256 is refused, while
  // backslashes and bytes beyond ASCII are ordinary characters.
  const struct {
    std::string root;
    std::string path;
    std::string answer;  // the relative path, or the error
    bool ok;
  } cases[] = {
      {"/w", "/w/a/b.md", "a/b.md", true},
      {"/w/", "/w//a/./b.md", "a/b.md", true},
      {"/w", "/w", kOutsideWorkspace, false},
      {"/w", "/wx/a.md", kOutsideWorkspace, false},
      {"/w", "/w/../etc/passwd", kOutsideWorkspace, false},
      {"/w", "/w/a/../../x", kOutsideWorkspace, false},
      {"/w", "a.md", kOutsideWorkspace, false},
      {"", "/w/a.md", kOutsideWorkspace, false},
      {"w", "w/a.md", kOutsideWorkspace, false},
      {"/w", "/w/keep.md\0.bak"s, kControlCharacter, false},
      {"/w", "/w/a\nb.md", kControlCharacter, false},
      {"/w", "/w/a\x7f.md", kControlCharacter, false},
      {"/w", "/w/" + std::string(255, 'n'), std::string(255, 'n'), true},
      {"/w", "/w/" + std::string(256, 'n'), kNameTooLong, false},
      {"/w", "/w/" + std::string(4100, 'n'), kNameTooLong, false},
      {"/w", "/w/zażółć \\ gęślą.md", "zażółć \\ gęślą.md", true},
  };
  for (const auto& c : cases) {
    auto rel = relative_inside(c.root, c.path);
    ASSERT_EQ(rel.ok(), c.ok) << c.path;
    EXPECT_EQ(rel.ok() ? *rel : rel.error(), c.answer) << c.path;
  }
  EXPECT_EQ(*relative_inside_or_root("/w", "/w/"), "");
  EXPECT_EQ(normal_relative("/etc").error(), kOutsideWorkspace);
  // The climb is counted along the path: a goes one down, the first .. returns to the start and
  // the second would leave it, so b is refused.
  EXPECT_EQ(normal_relative("a/../../b").error(), kOutsideWorkspace);
  EXPECT_EQ(*normal_relative("./a//b/"), "a/b");
  // The state folder is also matched below the top, here under p, and by its whole name: in the
  // next row .mervoline-notes is an ordinary folder.
  EXPECT_EQ(check_not_state_folder("p/.mervoline/activity.jsonl").error(), kStateFolderProtected);
  EXPECT_TRUE(check_not_state_folder("p/.mervoline-notes/x.md").ok());
  // A card two folders below knowledge is the exception to the protection. A dotfile in the same
  // place, such as .config, stays protected.
  EXPECT_TRUE(check_not_state_folder(".mervoline/knowledge/Team/Notes/card.md").ok());
  EXPECT_FALSE(check_not_state_folder(".mervoline/knowledge/Team/Notes/.config").ok());
  // The editor's versions and chat beside a collection's cards are written
  // by their own commands, never through the file commands.
  EXPECT_FALSE(check_not_state_folder(
                   ".mervoline/knowledge/Team/Notes/.mervoline/history/b885c8b/entries.json")
                   .ok());
  EXPECT_FALSE(
      check_not_state_folder(".mervoline/knowledge/Team/Notes/.mervoline/chat/card.json").ok());
  EXPECT_FALSE(check_not_state_folder(".mervoline/knowledge/Team/Notes/.mervoline/history/x").ok());
  EXPECT_FALSE(check_not_state_folder(".mervoline/knowledge/Team/Notes/.mervoline/index.db").ok());
  EXPECT_FALSE(
      check_not_state_folder(".mervoline/knowledge/Team/Notes/.mervoline/history/b/.hidden").ok());
  EXPECT_FALSE(
      check_not_state_folder(".mervoline/knowledge/Team/.mervoline/history/b/entries.json").ok());
  EXPECT_FALSE(check_not_state_folder("p/.mervoline/history/b885c8b/entries.json").ok());
  EXPECT_FALSE(check_not_state_folder(".mervoline/history/abc/entries.json").ok());
}

TEST_F(FilesTest, ReadsStayBeneathTheRootAndOpenOnlyRegularFiles) {
  const fs::path r = root_path();
  fs::create_symlink(outside() / "victim.md", r / "out.md");
  fs::create_symlink("../outside/victim.md", r / "up.md");
  fs::create_symlink(outside() / "dir", r / "outdir");
  fs::create_symlink(r / "notes/a.md", r / "absolute_inside.md");
  fs::create_symlink("notes/a.md", r / "in.md");
  fs::create_symlink("notes", r / "innotes");
  fs::create_symlink("missing.md", r / "dangling.md");
  fs::create_symlink("/dev/null", r / "null.md");
  fs::create_symlink("/proc/self/environ", r / "environ.md");
  // Opening a FIFO for reading blocks by default until a writer comes, and none does here. A
  // reader that opened it that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((r / "fifo.md").c_str(), 0600), 0);
  // The same link appears under both settings: Links::inside follows in.md to the note, while
  // Links::none refuses it although its target is inside. innotes shows that a link in the middle
  // of a path counts like one at its end. A dangling link has an error of its own, distinct from a
  // missing file. The path with .. is refused as outside the workspace, not as a link.
  const struct {
    const char* rel;
    Links links;
    std::string answer;  // the text, or the error
    bool ok;
  } cases[] = {
      {"notes/a.md", Links::inside, "# A\n", true},
      {"in.md", Links::inside, "# A\n", true},
      {"innotes/a.md", Links::inside, "# A\n", true},
      {"in.md", Links::none, kLinkRefused, false},
      {"innotes/a.md", Links::none, kLinkRefused, false},
      {"out.md", Links::inside, kLinkRefused, false},
      {"up.md", Links::inside, kLinkRefused, false},
      {"outdir/victim.md", Links::inside, kLinkRefused, false},
      {"absolute_inside.md", Links::inside, "# A\n", true},
      {"dangling.md", Links::inside, kDanglingLink, false},
      {"null.md", Links::inside, kLinkRefused, false},
      {"environ.md", Links::inside, kLinkRefused, false},
      {"fifo.md", Links::inside, kNotRegularFile, false},
      {"notes", Links::inside, "Is a directory (os error 21)", false},
      {"missing.md", Links::inside, "No such file or directory (os error 2)", false},
      {"../outside/victim.md", Links::inside, kOutsideWorkspace, false},
  };
  const Root held = root();
  for (const auto& c : cases) {
    auto text = held.read_text(c.rel, kMaxTextFileBytes, c.links);
    ASSERT_EQ(text.ok(), c.ok) << c.rel << ": " << (text.ok() ? *text : text.error());
    EXPECT_EQ(text.ok() ? *text : text.error(), c.answer) << c.rel;
    // Opening with the status refuses the same entries and describes the
    // file it opened.
    auto opened = held.open_file_stat(c.rel, c.links);
    ASSERT_EQ(opened.ok(), c.ok) << c.rel;
    if (opened.ok()) {
      EXPECT_EQ(opened->stat.kind, Kind::file) << c.rel;
      // For in.md this is 4, the length of the note's text. The status of the link itself would
      // give the length of its target, 10 for notes/a.md, so the check shows that the link was
      // followed first.
      EXPECT_EQ(opened->stat.size, c.answer.size()) << c.rel;
    } else {
      EXPECT_EQ(opened.error(), c.answer) << c.rel;
    }
  }
  EXPECT_EQ(held.read_text("notes/a.md", 3).error(), "File too large (os error 27)");
  EXPECT_EQ(read_text(r, r / "notes/a.md\0x"s).error(), kControlCharacter);
  EXPECT_EQ(read_text(r, outside() / "victim.md").error(), kOutsideWorkspace);
}

TEST_F(FilesTest, WritesNeverLeaveTheRoot) {
  const fs::path r = root_path();
  fs::create_symlink(outside() / "victim.md", r / "out.md");
  fs::create_symlink(outside() / "dir", r / "outdir");
  fs::create_symlink("missing.md", r / "dangling.md");
  ASSERT_EQ(::mkfifo((r / "fifo.md").c_str(), 0600), 0);
  // The rows run in order on one tree and one Root. create_new over out.md reports an existing
  // file rather than a refused link, because the link itself already takes the name. The linked
  // folder is tried as the parent of an existing file, of new folders, of a rename's target and of
  // a removal.
  const struct {
    const char* name;
    std::function<Status(const Root&)> write;
    std::string error;  // "" when it succeeds
  } cases[] = {
      {"plain write", [](const Root& h) { return h.write("notes/b.md", "b"); }, ""},
      {"new folders",
       [](const Root& h) { return h.write("x/y/z.md", "z", WriteOptions::parents()); }, ""},
      {"over a link out", [](const Root& h) { return h.write("out.md", "x"); }, kLinkRefused},
      {"into a linked folder out", [](const Root& h) { return h.write("outdir/victim.md", "x"); },
       kLinkRefused},
      {"new folders in a linked folder out",
       [](const Root& h) { return h.write("outdir/new/x.md", "x", WriteOptions::parents()); },
       kLinkRefused},
      {"over a dangling link", [](const Root& h) { return h.write("dangling.md", "x"); },
       kDanglingLink},
      {"over a FIFO", [](const Root& h) { return h.write("fifo.md", "x"); }, kNotRegularFile},
      {"append through a link out", [](const Root& h) { return h.append("out.md", "x"); },
       kLinkRefused},
      {"append to a FIFO", [](const Root& h) { return h.append("fifo.md", "x"); }, kNotRegularFile},
      {"create over a link out", [](const Root& h) { return h.create_new("out.md", "x"); },
       "File exists (os error 17)"},
      {"folders through a link out", [](const Root& h) { return h.make_folders("outdir/sub"); },
       kLinkRefused},
      {"rename into a linked folder out",
       [](const Root& h) { return h.rename("notes/a.md", "outdir/stolen.md"); }, kLinkRefused},
      {"remove through a linked folder", [](const Root& h) { return h.remove("outdir/victim.md"); },
       kLinkRefused},
      {"name too long", [](const Root& h) { return h.write(std::string(256, 'n'), "x"); },
       kNameTooLong},
  };
  const Root held = root();
  for (const auto& c : cases) {
    const Status status = c.write(held);
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.name;
    expect_outside_untouched(c.name);
  }
  EXPECT_EQ(test::read_file(r / "x/y/z.md"), "z");
  // Removing a link removes the link, never its target.
  ASSERT_TRUE(held.remove("out.md").ok());
  EXPECT_FALSE(fs::is_symlink(r / "out.md"));
  expect_outside_untouched("remove a link");
}

TEST_F(FilesTest, ARewriteKeepsTheModeAndClearsATemporaryLeftByAKilledWriter) {
  const fs::path file = root_path() / "notes/a.md";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // What a writer killed between its create and its rename leaves.
  test::write_file(root_path() / "notes/.a.md.tmp", "half");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  fs::last_write_time(root_path() / "notes/.a.md.tmp", old);
  // A link planted at the temporary's name is never written through.
  fs::create_symlink(outside() / "victim.md", root_path() / "notes/.b.md.tmp");
  const Root held = root();
  ASSERT_TRUE(held.write("notes/a.md", "new").ok());
  ASSERT_TRUE(held.write("notes/b.md", "b").ok());
  EXPECT_EQ(test::read_file(file), "new");
  // The new text arrives by the rename of a temporary, which brings the temporary's own mode with
  // it, so the old mode has to be carried over to the new file.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_path() / "notes/.a.md.tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_path() / "notes/.b.md.tmp")));
  ASSERT_TRUE(held.write("notes/p.md", "secret", WriteOptions::private_mode()).ok());
  EXPECT_EQ(fs::status(root_path() / "notes/p.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  expect_outside_untouched("temporaries");
}

// A temporary no writer holds is stale whatever its time says (a clock set
// back, a file copied in); a folder at its name is a clear error at once;
// a new file is never seen half written under its name.
TEST_F(FilesTest, StaleTemporariesOfAnyTimeAreClearedAndAFolderThereIsNamed) {
  const Root held = root();
  const auto now = fs::file_time_type::clock::now();
  // The leftover's time runs from a year ahead, 24 times 365 hours, through the present to an hour
  // ago. A rule that went by age would wait on the first two or keep them.
  for (const auto& [name, when] :
       {std::pair{"future", now + std::chrono::hours(24 * 365)}, std::pair{"fresh", now},
        std::pair{"old", now - std::chrono::hours(1)}}) {
    const std::string file = std::string("notes/") + name + ".md";
    const fs::path temp = root_path() / "notes" / (std::string(".") + name + ".md.tmp");
    test::write_file(temp, "half");
    fs::last_write_time(temp, when);
    // steady_clock is not moved by changes of the system time. The limit of ten seconds fails a
    // write that gets through after waiting for the leftover to grow old.
    const auto started = std::chrono::steady_clock::now();
    const Status written = held.write(file, "whole");
    ASSERT_TRUE(written.ok()) << name << ": " << written.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << name;
    EXPECT_EQ(test::read_file(root_path() / file), "whole");
    EXPECT_FALSE(fs::exists(temp)) << name;
  }
  fs::create_directories(root_path() / "notes/.doc.md.tmp");
  // Both calls run while the list is built, before the loop checks either. Their errors agree
  // because write and create_new use the same temporary name for one target.
  for (const Status& refused :
       {held.write("notes/doc.md", "x"), held.create_new("notes/doc.md", "x")}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "a folder is in the way of the temporary file .doc.md.tmp");
  }
  // Temporaries a killed writer left in a folder are swept, whatever their
  // time; one a live writer holds stays.
  test::write_file(root_path() / "notes/.gone.md.tmp", "half");
  fs::last_write_time(root_path() / "notes/.gone.md.tmp", now + std::chrono::hours(1));
  test::write_file(root_path() / "notes/.old.md.tmp", "half");
  fs::last_write_time(root_path() / "notes/.old.md.tmp", now - std::chrono::hours(1));
  test::write_file(root_path() / "notes/.live.md.tmp", "half");
  // A second opening of the file conflicts with this flock even within one process, because the
  // lock belongs to the open file description. That lets the test play the live writer itself. The
  // descriptor has to stay open until after the sweep, since closing it drops the lock.
  const UniqueFd live(::open((root_path() / "notes/.live.md.tmp").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  held.remove_stale_temps("notes");
  EXPECT_FALSE(fs::exists(root_path() / "notes/.gone.md.tmp"));
  EXPECT_FALSE(fs::exists(root_path() / "notes/.old.md.tmp"));
  EXPECT_TRUE(fs::exists(root_path() / "notes/.live.md.tmp"));
}

TEST_F(FilesTest, ManyWritersOfOneFileEachLeaveAWholeVersion) {
  const Root held = root();
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      // Each thread writes one letter, a to f, 10000 times over, so a mixture of two threads'
      // versions would contain two different letters.
      const std::string text(10000, static_cast<char>('a' + w));
      for (int i = 0; i < 40; ++i) {
        if (!held.write("notes/a.md", text).ok()) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = test::read_file(root_path() / "notes/a.md");
  // The size comes first because an empty text would pass the next check, as find_first_not_of
  // finds nothing in it.
  ASSERT_EQ(text.size(), 10000u);
  EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
  for (const auto& e : fs::directory_iterator(root_path() / "notes")) {
    EXPECT_FALSE(e.path().filename().native().ends_with(".tmp")) << e.path();
  }
}

TEST_F(FilesTest, LinkedFoldersAreNeverRootsAndWalksDoNotEnterThem) {
  fs::create_directories(root_path() / "project/notes");
  test::write_file(root_path() / "project/notes/n.md", "n");
  fs::create_directory_symlink(outside() / "dir", root_path() / "linked");
  // alias leads to a folder inside the root, while linked and project/ext lead out of it. Reads
  // follow the first kind under Links::inside, but open_beneath must refuse either.
  fs::create_directory_symlink(root_path() / "project", root_path() / "alias");
  fs::create_directory_symlink(outside() / "dir", root_path() / "project/ext");
  EXPECT_TRUE(Root::open_beneath(root_path(), root_path() / "project").ok());
  EXPECT_EQ(Root::open_beneath(root_path(), root_path() / "linked").error(), kLinkRefused);
  EXPECT_EQ(Root::open_beneath(root_path(), root_path() / "alias").error(), kLinkRefused);
  EXPECT_EQ(Root::open_beneath(root_path(), root_path() / "alias/notes").error(), kLinkRefused);
  EXPECT_EQ(Root::open_beneath(root_path(), outside()).error(), kOutsideWorkspace);

  std::vector<std::string> seen;
  root().walk("", [&](const std::string& rel, const Entry&) {
    seen.push_back(rel);
    return true;
  });
  std::sort(seen.begin(), seen.end());
  // Links are reported under their own names, but nothing behind them appears: no alias/notes,
  // linked/victim.md or project/ext/victim.md.
  const std::vector<std::string> expected = {
      "alias",   "linked",      "notes",         "notes/a.md",
      "project", "project/ext", "project/notes", "project/notes/n.md"};
  EXPECT_EQ(seen, expected);
  auto entries = root().list("project");
  ASSERT_TRUE(entries.ok());
  for (const Entry& e : *entries) {
    if (e.name == "ext") {
      EXPECT_EQ(e.kind, Kind::link);
      EXPECT_FALSE(e.target.has_value()) << "a link out has no target beneath the root";
    }
  }
}

TEST_F(FilesTest, EditsOfManyWritersAreAllKept) {
  const Root held = root();
  ASSERT_TRUE(held.write("count.txt", "0").ok());
  auto increment =
      [](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
    return std::optional<std::string>(std::to_string(std::stoi(text.value_or("0")) + 1));
  };
  EditOptions patient;
  // Six threads edit one file at once, so a single edit may lose its turn many times. The high
  // limit keeps that from being counted as a failure.
  patient.attempts = 1000;
  std::vector<std::thread> editors;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    editors.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!edit(held, "count.txt", increment, patient).ok()) ++failures;
      }
    });
  }
  for (auto& t : editors) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Six threads with 25 increments each, starting from 0. An increment computed from an outdated
  // text would overwrite another's and leave a smaller number.
  EXPECT_EQ(test::read_file(root_path() / "count.txt"), "150");

  // A writer that does not take the lock (an agent) changes the file between
  // the read and the write: the edit is applied again on its text.
  int calls = 0;
  auto append_line =
      [&](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
    // The change comes from inside the callback, after the edit has read the file and before it
    // writes. The first call sees the old text and its result is dropped; the second sees the
    // agent's line and adds mine below it. The condition on calls leaves the second round
    // undisturbed, so the edit can finish.
    if (++calls == 1) test::write_file(root_path() / "notes/a.md", "# A\nagent line\n");
    return std::optional<std::string>(text.value_or("") + "mine\n");
  };
  auto written = edit(held, "notes/a.md", append_line);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(test::read_file(root_path() / "notes/a.md"), "# A\nagent line\nmine\n");

  auto lock = ProjectFileLock::acquire(root_path());
  ASSERT_TRUE(lock.ok()) << lock.error();
  // The lock above is still held by this test, so the second acquire runs out its 50 milliseconds
  // even though both are in one process.
  EXPECT_EQ(ProjectFileLock::acquire(root_path(), std::chrono::milliseconds(50)).error(),
            kLockTimeout);
  ASSERT_TRUE(project_lock_path(root_path()).has_value());
  EXPECT_EQ(project_lock_path(root_path())->parent_path(),
            data_home() / "io.mervoline.desktop/locks");
}

}  // namespace
}  // namespace mvl::files
