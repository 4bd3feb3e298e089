#include "os/tempdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    test::write_file(made / "sub/page.png", "x");

    auto other = TempDir::create("mvl-ocr-");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(TempDirFolderTest, MovingHandsTheFolderOn) {
  test::ScopedEnv tmp("TMPDIR", dir().c_str());
  auto first = TempDir::create("a-");
  ASSERT_TRUE(first.ok());
  fs::path made = first->path();
  TempDir moved = std::move(first).value();
  EXPECT_TRUE(fs::is_directory(made));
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
  test::ScopedEnv tmp("TMPDIR", (dir() / "missing").c_str());
  auto scratch = TempDir::create("x-");
  ASSERT_FALSE(scratch.ok());
  EXPECT_THAT(scratch.error(), ::testing::HasSubstr("missing"));
  EXPECT_FALSE(TempDir::create("a/b-").ok());
}

}  // namespace
}  // namespace mvl
