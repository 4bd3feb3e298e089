/*
 * Checks that a write replaces a file in one step: the content goes to a hidden temporary beside
 * the target, which is then renamed over it. The tests look at the folder after successes and
 * failures to see that no temporary stays and that a failed write keeps the old content. Others
 * read while a thread writes, and check the permissions of private files and folders. The plain
 * readers are tested at the end, as the concurrent test relies on one of them.
 */
#include "core/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/file_read.h"
#include "support/temp_env.h"

using namespace mvl;
namespace fs = std::filesystem;

namespace {

class AtomicWriteTest : public mvl::test::TempDirTest {};

// Hidden names are listed too, so a forgotten temporary makes the comparison fail. Sorting gives a
// fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the permission bits and drops the file type. A path that cannot be examined gives 0, which
// matches none of the modes expected here.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicTempPath, NamesTheHiddenSibling) {
  // A trailing slash or `/.` is ignored, so the temporary lands beside the folder and not in it. A
  // backslash is an ordinary character of the name, and a byte that is not UTF-8 becomes the
  // replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws/p/TASKS.md", "ws/p/.TASKS.md.tmp"},
      {"TASKS.md", ".TASKS.md.tmp"},
      {"/abs/a b.md", "/abs/.a b.md.tmp"},
      {"ws/p/", "ws/.p.tmp"},
      {"ws/p/.", "ws/.p.tmp"},
      {"ws/back\\slash", "ws/.back\\slash.tmp"},
      {"ws/bad\xFF", "ws/.bad\uFFFD.tmp"},
  };
  for (const auto& [path, temp] : cases) EXPECT_EQ(atomic_temp_path(path).native(), temp) << path;
}

TEST_F(AtomicWriteTest, WritesAndReplacesWithoutLeavingTheTemporary) {
  const fs::path folder = dir() / "a";
  fs::create_directories(folder);
  ASSERT_TRUE(write_atomic(folder / "b.md", "first").ok());
  EXPECT_EQ(mvl::test::read_file(folder / "b.md"), "first");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"b.md"});

  // A temporary left by an earlier failed write is truncated and reused.
  mvl::test::write_file(folder / ".b.md.tmp", std::string(1000, 'x'));
  // The leftover is far longer than the new text, so without truncation the result would end in a
  // run of `x`.
  ASSERT_TRUE(write_string_atomic(folder / "b.md", "second, zażółć").ok());
  EXPECT_EQ(mvl::test::read_file(folder / "b.md"), "second, zażółć");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"b.md"});

  // Empty content is a valid write and leaves an empty file.
  ASSERT_TRUE(write_atomic(folder / "b.md", "").ok());
  EXPECT_EQ(mvl::test::read_file(folder / "b.md"), "");
}

// The write does not create missing folders; the system's error is passed on.
TEST_F(AtomicWriteTest, MissingFolderFailsAndCreatesNothing) {
  const auto status = write_atomic(dir() / "nope" / "b.md", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir() / "nope"));
}

TEST_F(AtomicWriteTest, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  // The target is a folder (empty, and with content): the temporary is
  // written, the rename fails, and the temporary goes away.
  const fs::path folder = dir() / "w";
  for (const bool with_content : {false, true}) {
    const fs::path target = folder / (with_content ? "full" : "empty");
    fs::create_directories(target);
    if (with_content) mvl::test::write_file(target / "keep.txt", "old");
    const auto status = write_atomic(target, "new");
    ASSERT_FALSE(status.ok());
    // A file cannot be renamed over a folder, even an empty one.
    EXPECT_EQ(status.error(), "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
    if (with_content) {
      EXPECT_EQ(mvl::test::read_file(target / "keep.txt"), "old");
    }
  }

  // A file target whose rename fails keeps its old bytes.
  const fs::path file = folder / "notes.md";
  mvl::test::write_file(file, "old content");
  // The trailing slash makes the rename demand a folder where a file stands. The temporary's name
  // ignores the slash, so it is still written beside the file and has to be removed again.
  const auto status = write_atomic(file.string() + "/", "new content");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Not a directory (os error 20)");
  EXPECT_EQ(mvl::test::read_file(file), "old content");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"empty", "full", "notes.md"}));
}

TEST_F(AtomicWriteTest, StringWriteRefusesPathsWithoutAUsableName) {
  const fs::path folder = dir() / "w";
  fs::create_directories(folder);
  // The first three have no file name to write to, and the last has one that is not UTF-8. The
  // string variant refuses them all before it touches the folder.
  for (const std::string& path : {std::string(""), std::string("/"), (folder / "..").string(),
                                  (folder / "bad\xFF").string()}) {
    const auto status = write_string_atomic(path, "x");
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.error(), "bad_file_path") << path;
  }
  EXPECT_TRUE(names_in(folder).empty());
  // Bytes may still go to such a name.
  EXPECT_TRUE(write_atomic(folder / "bad\xFF", "x").ok());
}

TEST_F(AtomicWriteTest, ReadersSeeTheOldOrTheNewContentNeverAMix) {
  const fs::path file = dir() / "board.md";
  // The contents differ in letter and in length, so a cut-off file is noticed as well as a mixed
  // one.
  const std::string a(256 * 1024, 'a'), b(128 * 1024, 'b');
  ASSERT_TRUE(write_atomic(file, a).ok());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The file starts out as `a`, so the first round writes `b` and every round after it changes
    // the content again.
    for (int i = 0; i < 200; ++i) (void)write_atomic(file, i % 2 ? a : b);
    done = true;
  });
  int reads = 0;
  // At least 50 reads are made even if the writer finishes early.
  while (!done || reads < 50) {
    const auto got = read_file_bytes(file);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(*got == a || *got == b) << "read " << got->size() << " mixed bytes";
    ++reads;
  }
  writer.join();
}

TEST_F(AtomicWriteTest, PrivateWritesAreOwnerOnlyFromTheStart) {
  const fs::path secrets = dir() / "conf";
  ASSERT_TRUE(ensure_private_dir(secrets).ok());
  EXPECT_EQ(mode_of(secrets), 0700u);
  ::chmod(secrets.c_str(), 0755);
  ASSERT_TRUE(ensure_private_dir(secrets).ok());  // an existing folder is narrowed
  EXPECT_EQ(mode_of(secrets), 0700u);

  const fs::path token = secrets / "token";
  // An old world-readable token and a stale world-readable temporary.
  mvl::test::write_file(token, "old");
  ::chmod(token.c_str(), 0644);
  mvl::test::write_file(secrets / ".token.tmp", "stale");
  ::chmod((secrets / ".token.tmp").c_str(), 0666);

  // With the mask at 0 nothing is taken away from the requested mode, so 0600 can only come from
  // the write itself. The old mask is set again before the assertions, as a failed one would leave
  // the test and the mask belongs to the whole process.
  const mode_t old_mask = ::umask(0);
  const auto status = write_atomic_private(token, "secret");
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(mvl::test::read_file(token), "secret");
  // Neither the 0644 of the old file nor the 0666 of the stale temporary carries over.
  EXPECT_EQ(mode_of(token), 0600u);
  EXPECT_EQ(names_in(secrets), std::vector<std::string>{"token"});

  // A link planted in place of the temporary is replaced, never followed.
  const fs::path elsewhere = dir() / "elsewhere";
  mvl::test::write_file(elsewhere, "untouched");
  // The link has the temporary's name, so opening it in the usual way would write the secret into
  // the file it points to.
  fs::create_symlink(elsewhere, secrets / ".token.tmp");
  ASSERT_TRUE(write_atomic_private(token, "secret 2").ok());
  EXPECT_EQ(mvl::test::read_file(elsewhere), "untouched");
  EXPECT_EQ(mvl::test::read_file(token), "secret 2");
  EXPECT_EQ(mode_of(token), 0600u);
}

TEST_F(AtomicWriteTest, ReadingFiles) {
  mvl::test::write_file(dir() / "ok.md", "zażółć");
  // The same bytes are fine for the byte reader, but the text reader insists on valid UTF-8 and
  // reports it as an error.
  mvl::test::write_file(dir() / "bad.md", "a\xFF");
  EXPECT_EQ(read_file_text(dir() / "ok.md").value_or("?"), "zażółć");
  EXPECT_EQ(read_file_bytes(dir() / "bad.md").value_or("?"), "a\xFF");
  const auto bad = read_file_text(dir() / "bad.md");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  const auto missing = read_file_bytes(dir() / "missing.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A folder is an error as well, not an empty file.
  const auto folder = read_file_bytes(dir());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}
