/*
 * Checks two guarantees about project folders: callers naming the same folder share one mutex, and
 * a project is moved to the trash whole or refused with nothing changed. The lock test measures
 * real overlap between threads instead of trusting pointer equality alone. The trash tests build a
 * small workspace in a temporary folder and compare the returned path or error with what is then
 * on disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "documents/project_lock.h"
#include "support/temp_env.h"
#include "workspace/index_location.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Two holders that each keep their lock for a while; answers the largest
// number of them that held a lock at once.
int overlap_of(const std::shared_ptr<std::mutex>& a, const std::shared_ptr<std::mutex>& b) {
  std::atomic<int> inside{0}, most{0};
  auto hold = [&](const std::shared_ptr<std::mutex>& lock) {
    std::lock_guard guard(*lock);
    const int now = ++inside;
    int seen = most.load();
    // A failed exchange reloads `seen`, so the loop ends once this thread's count is stored or a
    // larger one is already there.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    // Holding the lock for a while gives the other thread time to enter; without the pause two
    // free locks could be held one after the other and the answer would be 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
  };
  std::thread t1(hold, a), t2(hold, b);
  t1.join();
  t2.join();
  return most.load();
}

TEST(ProjectLock, OneLockPerFolderByComponents) {
  ProjectLocks locks;
  const auto a = project_lock(locks, "/ws/alpha");
  EXPECT_EQ(project_lock(locks, "/ws//alpha/"), a);
  const auto b = project_lock(locks, "/ws/beta");
  EXPECT_NE(a, b);
  EXPECT_EQ(overlap_of(a, project_lock(locks, "/ws/alpha")), 1);
  EXPECT_EQ(overlap_of(a, b), 2);
}

class TrashTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Set before the test computes an index folder and cleared again in TearDown, so that it does
    // not reach later tests of the same process.
    setenv("MVL_DB_ROOT", (dir() / "db").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MVL_DB_ROOT");
    TempDirTest::TearDown();
  }
  // One level below the temporary folder, which leaves room beside it for a folder outside the
  // workspace.
  fs::path root() const { return dir() / "ws"; }
};

TEST_F(TrashTest, MovesTheProjectUnderTimedNamesAndDropsItsIndex) {
  write_file(root() / "Alpha/_project.md", "---\ntitle: A\n---\n");
  const fs::path index = index_db_dir(root() / "Alpha");
  write_file(index / "index/knowledge.db", "db");

  auto first = trash_project_folder(root(), root() / "Alpha", 1700000000);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), root() / ".trash/Alpha-1700000000");
  EXPECT_TRUE(fs::exists(first.value() / "_project.md"));
  EXPECT_FALSE(fs::exists(root() / "Alpha"));
  EXPECT_FALSE(fs::exists(index));

  // The same name at the same second collides with the first trashed folder, so the second gets
  // the suffix "-1" and the first is not overwritten.
  write_file(root() / "Alpha/_project.md", "---\ntitle: A again\n---\n");
  auto second = trash_project_folder(root(), root() / "Alpha", 1700000000);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), root() / ".trash/Alpha-1700000000-1");
}

TEST_F(TrashTest, RefusesBeforeTouchingAnything) {
  write_file(root() / "_inbox/_project.md", "");
  write_file(root() / ".hidden/_project.md", "");
  write_file(root() / "plain/note.md", "");
  write_file(dir() / "outside/_project.md", "");
  fs::create_directories(root());
  fs::create_symlink(dir() / "outside", root() / "link");
  // The inbox and the hidden folder do contain `_project.md`, so it is their names that get them
  // refused. The link is refused although its target has that file, and "p/.." is the workspace
  // itself once resolved.
  struct Case {
    fs::path folder;
    const char* error;
  } cases[] = {
      {root(), "outside_workspace"},
      {dir() / "outside", "outside_workspace"},
      {root() / "_inbox", "cannot_delete_folder"},
      {root() / ".hidden", "cannot_delete_folder"},
      {root() / "plain", "not_a_project"},
      {root() / "link", "not_a_project"},
      {root() / "p/..", "outside_workspace"},
  };
  for (const Case& c : cases) {
    auto r = trash_project_folder(root(), c.folder, 5);
    ASSERT_FALSE(r.ok()) << c.folder;
    EXPECT_EQ(r.error(), c.error) << c.folder;
  }
  // The trash folder is not created until the checks have passed.
  EXPECT_FALSE(fs::exists(root() / ".trash"));
  EXPECT_TRUE(fs::exists(root() / "_inbox/_project.md"));
}

}  // namespace
}  // namespace mvl
