/*
 * Checks the life of scratch folders: where TempDir creates them, their names and mode, and when
 * they are removed. Most tests point TMPDIR at the fixture's own folder, so that creation and
 * sweeping touch nothing else. `create` makes a folder that goes with its object, while
 * `create_swept` also puts the process id in the name and clears folders of the same prefix whose
 * process has ended.
 */
#include "os/tempdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_watch.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

class TempDirFolderTest : public test::TempDirTest {};

TEST_F(TempDirFolderTest, MakesAPrivateFolderAndRemovesItWithItsContents) {
  test::ScopedEnv tmp("TMPDIR", dir().c_str());
  fs::path made;
  {
    auto scratch = TempDir::create("mvl-ocr-");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    made = scratch->path();
    EXPECT_EQ(made.parent_path(), dir());
    EXPECT_THAT(made.filename().string(), ::testing::MatchesRegex("mvl-ocr-......"));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the setuid, setgid and sticky bits too, so exactly 0700 also means that none
    // of those is set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A file one level down makes the removal recursive; deleting an empty folder would not be
    // enough.
    test::write_file(made / "sub/page.png", "x");

    auto other = TempDir::create("mvl-ocr-");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(TempDirFolderTest, SweptFoldersArePrivateAndThoseOfEndedRunsGoWithTheNext) {
  test::ScopedEnv tmp("TMPDIR", dir().c_str());
  const std::string gone = std::to_string(test::ended_pid());
  // The parent process outlives this test and has another pid than the test itself, so its folder
  // stands for a different run that is still going.
  const std::string live = std::to_string(::getppid());
  const fs::path killed = dir() / ("mvl-pandoc-" + gone + "-aaaaaa");
  test::write_file(killed / "sub/in.md", "x");
  const std::vector<fs::path> kept = {
      dir() / ("mvl-pandoc-" + live + "-bbbbbb"),   // a live run's
      dir() / ("mvl-docx-" + gone + "-cccccc"),     // another kind's
      dir() / ("mvl-pandoc-" + gone + "-toolong"),  // not of the naming
      dir() / ("mvl-pandoc-" + gone + "-link00"),   // a link, never followed
  };
  // The loop stops before the last entry, whose name has to be free for the symbolic link made
  // next.
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) fs::create_directories(kept[i]);
  fs::create_directory_symlink(killed.parent_path() / "target", kept.back());
  test::write_file(dir() / "target/keep.txt", "k");
  // A folder of the old fixed name, not the user's to use, changes nothing.
  test::write_file(dir() / ("mervoline-" + std::to_string(::getuid())), "someone else's");

  auto scratch = TempDir::create_swept("mvl-pandoc-");
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  EXPECT_EQ(scratch->path().parent_path(), dir());
  EXPECT_THAT(scratch->path().filename().string(),
              ::testing::MatchesRegex("mvl-pandoc-" + std::to_string(::getpid()) + "-......"));
  struct stat st {};
  ASSERT_EQ(::stat(scratch->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(killed));
  // `symlink_status` looks at the link itself, so the check does not depend on the link's target.
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_EQ(test::read_file(dir() / "target/keep.txt"), "k");
  auto second = TempDir::create_swept("mvl-pandoc-");
  ASSERT_TRUE(second.ok());
  // Both names carry this process's pid, so only the six characters at the end can tell them
  // apart.
  EXPECT_NE(second->path(), scratch->path());
}

TEST_F(TempDirFolderTest, MovingHandsTheFolderOn) {
  test::ScopedEnv tmp("TMPDIR", dir().c_str());
  auto first = TempDir::create("a-");
  ASSERT_TRUE(first.ok());
  fs::path made = first->path();
  TempDir moved = std::move(first).value();
  EXPECT_TRUE(fs::is_directory(made));
  // `remove` deletes the folder at once instead of at the end of the scope, and leaves the path
  // empty.
  moved.remove();
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(moved.path().empty());
}

TEST_F(TempDirFolderTest, BaseFolderAndErrors) {
  {
    test::ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(temp_base_dir(), fs::path("/tmp"));
  }
  {
    test::ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(temp_base_dir(), fs::path("/tmp"));
  }
  // A base folder that does not exist is an error that names it; there is no fallback to /tmp as
  // for an unset or empty variable.
  test::ScopedEnv tmp("TMPDIR", (dir() / "missing").c_str());
  auto scratch = TempDir::create("x-");
  ASSERT_FALSE(scratch.ok());
  EXPECT_THAT(scratch.error(), ::testing::HasSubstr("missing"));
  EXPECT_FALSE(TempDir::create("a/b-").ok());
}

}  // namespace
}  // namespace mvl
