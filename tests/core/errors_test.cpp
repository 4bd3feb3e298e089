/*
 * Checks how failures become the text that is shown or returned. A system error prints as its
 * message plus its number, an error of another category prints its message alone, and both a
 * failed rename and an unreadable tasks file map to one predictable string. The tests that touch
 * files cause real failures inside a temporary folder and compare the exact wording, so the
 * expected texts are those of Linux.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/temp_env.h"

using namespace mvl;
namespace fs = std::filesystem;

namespace {

class ErrorsTest : public mvl::test::TempDirTest {};

// An error category of our own: its errors carry their own message.
class OwnCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "own"; }
  std::string message(int) const override { return "the archive is truncated"; }
};

}  // namespace

TEST_F(ErrorsTest, SystemErrorsShowTheMessageAndNumber) {
  EXPECT_EQ(io_error_to_string(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  // The generic category is treated like the system one: both carry errno values, so the number is
  // appended for either.
  EXPECT_EQ(io_error_to_string(std::error_code(EACCES, std::generic_category())),
            "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");

  // An exception of std::filesystem gives the same text, without its paths.
  try {
    (void)fs::file_size(dir() / "missing.md");
    FAIL() << "file_size of a missing file did not throw";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(io_error_to_string(e), "No such file or directory (os error 2)");
  }
}

TEST_F(ErrorsTest, ErrorsWithTheirOwnMessageShowOnlyTheMessage) {
  // An error_code holds a pointer to its category, so the category object has to outlive the code.
  static const OwnCategory own;
  const std::string text = io_error_to_string(std::error_code(7, own));
  EXPECT_EQ(text, "the archive is truncated");
  EXPECT_EQ(io_error_to_string(std::make_error_code(std::io_errc::stream)).find("(os error"),
            std::string::npos);
  EXPECT_EQ(window_error_to_string("the web view is gone"), "the web view is gone");
}

TEST_F(ErrorsTest, FailedRenameRemovesTheTemporaryAndReturnsTheRenameError) {
  const fs::path temp = dir() / ".b.md.tmp";
  const fs::path target = dir() / "b.md";
  mvl::test::write_file(temp, "new");
  // Writing a file below b.md turns the target name into a folder, so renaming a regular file onto
  // it fails with EISDIR, number 21.
  mvl::test::write_file(target / "inside.txt", "a folder in the way");

  std::error_code rename_error;
  fs::rename(temp, target, rename_error);
  ASSERT_TRUE(rename_error);
  // The text comes from the code passed in, not from the removal, which succeeds here.
  EXPECT_EQ(remove_file_and_error_text(temp, rename_error), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(mvl::test::read_file(target / "inside.txt"), "a folder in the way");

  // A removal that fails as well still reports the rename's error.
  EXPECT_EQ(remove_file_and_error_text(dir() / "never-there", rename_error),
            "Is a directory (os error 21)");
}

TEST(Errors, NoTasksFileHidesTheCause) {
  EXPECT_EQ(no_tasks_file_error(std::error_code(ENOENT, std::system_category())), "no_tasks_file");
  EXPECT_EQ(no_tasks_file_error(std::error_code(EACCES, std::system_category())), "no_tasks_file");
}
