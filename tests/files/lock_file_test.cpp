// Lock files that are something else under their name: replaced where that
// loses nothing, named in the error where it would.
#include "files/lock_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_env.h"
#include "workspace/config.h"

namespace mvl::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plants something other than a usable lock file at a lock's path and checks what lock_file and
// update_config make of it. Entries that hold nothing of their own, such as a link or an empty
// folder, must give way to a real lock file that then excludes a second holder. A folder with
// entries must survive with its content, and the caller gets an error.
class LockFileTest : public test::TempDirTest {};

TEST_F(LockFileTest, WhatIsNoRegularFileIsReplacedByALockFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock)> make;
  };
  const std::vector<Case> cases = {
      {"empty folder", [](const fs::path& lock) { fs::create_directory(lock); }},
      {"link to a file",
       [&](const fs::path& lock) {
         test::write_file(dir() / "elsewhere.txt", "keep me");
         fs::create_symlink(dir() / "elsewhere.txt", lock);
       }},
      {"dangling link", [&](const fs::path& lock) { fs::create_symlink(dir() / "none", lock); }},
      {"link loop", [](const fs::path& lock) { fs::create_symlink(lock, lock); }},
      {"named pipe", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"no mode",
       [](const fs::path& lock) {
         test::write_file(lock, "");
         fs::permissions(lock, fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // c refers into the vector, so the pointer difference is the row's index and the six rows use
    // l-0.lock to l-5.lock.
    const fs::path lock = dir() / (std::string("l-") + std::to_string(&c - cases.data()) + ".lock");
    c.make(lock);
    Result<UniqueFd> held = lock_file(lock, 0ms, "busy");
    ASSERT_TRUE(held.ok()) << held.error();
    // symlink_status does not follow links, so a link left in place would fail here even if it led
    // to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    // It locks: a second holder waits.
    EXPECT_EQ(lock_file(lock, 0ms, "busy").error(), "busy");
  }
  EXPECT_EQ(test::read_file(dir() / "elsewhere.txt"), "keep me");
}

TEST_F(LockFileTest, AFolderWithEntriesIsKeptAndNamedInTheError) {
  const fs::path lock = dir() / "x.lock";
  test::write_file(lock / "inside.txt", "kept");
  Result<UniqueFd> held = lock_file(lock, 0ms, "busy");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(),
            "lock_file_broken: " + lock.string() + ": a folder that is not empty, not a lock file");
  EXPECT_EQ(test::read_file(lock / "inside.txt"), "kept");
}

TEST_F(LockFileTest, SettingsChangeWhenTheirLockFileIsAFolderOrALink) {
  const fs::path folder = config_home() / "io.mervoline.desktop";
  const fs::path lock = folder / ".config.json.lock";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Clears the regular lock file that the first round leaves, since neither planting call can
    // replace it.
    fs::remove_all(lock);
    fs::create_directories(folder);
    if (round == 0) fs::create_directory(lock);
    if (round == 1) fs::create_symlink(lock, lock);
    // Flipping the value gives both rounds a real change to save.
    const Status saved = update_config([](AppConfig& config) {
      config.setup_complete = !config.setup_complete;
      return true;
    });
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
  }
}

}  // namespace
}  // namespace mvl::files
