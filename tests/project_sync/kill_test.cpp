// A sync killed at every one of its write steps (SIGKILL, through
// tests/support/kill_at_step.c preloaded into a child that runs the sync)
// loses nothing: clean runs afterwards end with every version on both
// sides, no half-written file and no temporary left.
//
// The child is this test program again, running only `SyncKillChild.Run`,
// which syncs the folder it is given against the parent's fake portal.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>

#include "os/autostart.h"
#include "os/child.h"
#include "project_sync/project_files.h"
#include "project_sync/sync_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

TEST(SyncKillChild, Run) {
  const char* portal = std::getenv("MVL_TEST_SYNC_PORTAL");
  const char* project = std::getenv("MVL_TEST_SYNC_PROJECT");
  const char* db = std::getenv("MVL_TEST_SYNC_DB");
  if (portal == nullptr || project == nullptr || db == nullptr)
    GTEST_SKIP() << "run by SyncKill only";
  ::setenv("MVL_DB_ROOT", db, 1);
  const ApiClient client = api_client_new(portal, "tok", kTeam).value();
  (void)crew_sync_project(kTeam, client, project, 1'767'000'000);
}

class SyncKill : public SyncRunTest {
 protected:
  void SetUp() override {
    SyncRunTest::SetUp();
    ::setenv("MVL_DB_ROOT", (dir() / "db").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MVL_DB_ROOT");
    SyncRunTest::TearDown();
  }

  // The sync of `folder` in a child, killed at its write step `kill_at`
  // beneath the test's folder (0: never); the steps it took go to `count`.
  std::optional<int> sync_in_child(const fs::path& folder, long kill_at,
                                   const fs::path& count = {}) {
    ChildCommand cmd;
    cmd.program = running_program_path().value().string();
    cmd.args = {"--gtest_filter=SyncKillChild.Run"};
    cmd.env = current_environment();
    env_set(cmd.env, "MVL_TEST_SYNC_PORTAL", portal_->url());
    env_set(cmd.env, "MVL_TEST_SYNC_PROJECT", folder.string());
    env_set(cmd.env, "MVL_TEST_SYNC_DB", (dir() / "db").string());
    env_set(cmd.env, "LD_PRELOAD",
            (running_program_path().value().parent_path() / "libmvl_kill_at_step.so").string());
    env_set(cmd.env, "MVL_KILL_UNDER", dir().string());
    if (kill_at > 0) env_set(cmd.env, "MVL_KILL_AT_STEP", std::to_string(kill_at));
    if (!count.empty()) env_set(cmd.env, "MVL_KILL_COUNT_FILE", count.string());
    cmd.time_limit = std::chrono::seconds(60);
    Result<ChildResult> run = run_child(cmd);
    EXPECT_TRUE(run.ok());
    if (!run.ok()) return std::nullopt;
    return run->term_signal ? std::optional<int>(-*run->term_signal) : run->exit_code;
  }

  // A project agreed with the portal, then changed on both sides.
  void prepare(const fs::path& folder) {
    portal_->crew([](FakeCrew& c) {
      c.projects[kCloudId].files.clear();
      return 0;
    });
    make_shared_project(folder);
    for (int i = 0; i < 4; ++i)
      write_file(folder / "notes" / ("f" + std::to_string(i) + ".md"), "v0 " + std::to_string(i));
    ASSERT_TRUE(sync(folder).errors.empty());
    write_file(folder / "notes/f0.md", "local");  // upload
    portal_put("notes/f1.md", "portal");          // download
    write_file(folder / "notes/f2.md", "mine");   // conflict
    portal_put("notes/f2.md", "theirs");
    portal_->crew([](FakeCrew& c) {  // deleted there: trash here
      c.projects[kCloudId].files["notes/f3.md"].deleted = true;
      return 0;
    });
    portal_put("notes/new.md", "new there");  // a new file
  }
};

TEST_F(SyncKill, AKillAtEveryWriteStepLosesNothing) {
  const fs::path counted = workspace() / "counted";
  prepare(counted);
  const fs::path steps_file = dir() / "steps.txt";
  ASSERT_EQ(sync_in_child(counted, 0, steps_file), 0);
  const std::string steps_text = read_file(steps_file);
  const long steps = static_cast<long>(std::count(steps_text.begin(), steps_text.end(), '\n'));
  ASSERT_GT(steps, 5);
  fs::remove_all(counted);
  (void)remove_crew_store(counted);

  for (long k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    const fs::path folder = workspace() / ("p" + std::to_string(k));
    prepare(folder);
    const std::optional<int> killed = sync_in_child(folder, k);
    EXPECT_TRUE(killed == -SIGKILL || killed == 0);
    // Meanwhile the team changed the two files this run was downloading:
    // a file the kill left placed is the portal's older version, no edit.
    portal_put("notes/f1.md", "portal again");
    portal_put("notes/new.md", "new there again");
    // As if the kill was a while ago: its temporaries are stale.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.path().filename().string().ends_with(".tmp")) {
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
      }
    }
    sync(folder);
    sync(folder);
    const CrewSyncSummary last = sync(folder);
    EXPECT_TRUE(last.errors.empty()) << (last.errors.empty() ? "" : last.errors[0]);
    EXPECT_EQ(last.uploaded + last.downloaded + last.deleted, 0u);
    // The one real conflict, and no copy of a file the kill left agreed.
    EXPECT_EQ(last.conflicts, 1u);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder / "notes"))
      names.insert(e.path().filename().string());
    const std::string copy =
        conflict_copy_path(folder, "notes/f2.md", blake3_hex("theirs")).filename().string();
    EXPECT_EQ(names, (std::set<std::string>{"f0.md", "f1.md", "f2.md", copy, "new.md"}));
    EXPECT_EQ(portal_->crew([](FakeCrew& c) {
      std::size_t copies = 0;
      for (const auto& [rel, file] : c.projects[kCloudId].files)
        copies += rel.find(".conflict-") != std::string::npos && !file.deleted ? 1 : 0;
      return copies;
    }),
              0u);
    EXPECT_EQ(read_bytes(folder / "notes/f0.md"), "local");
    EXPECT_EQ(portal_bytes("notes/f0.md"), "local");
    EXPECT_EQ(read_bytes(folder / "notes/f1.md"), "portal again");
    EXPECT_EQ(read_bytes(folder / "notes/f2.md"), "mine");
    EXPECT_EQ(read_bytes(conflict_copy_path(folder, "notes/f2.md", blake3_hex("theirs"))),
              "theirs");
    EXPECT_FALSE(fs::exists(folder / "notes/f3.md"));
    EXPECT_EQ(read_bytes(folder / "notes/new.md"), "new there again");
    // No partial file and no temporary in the project's own folders.
    const std::set<std::string> known = {
        "local", "portal again", "mine", "theirs", "new there again",
        "v0 0",  "v0 1",         "v0 2", "v0 3"};
    for (const auto& e : fs::recursive_directory_iterator(folder / "notes")) {
      if (!e.is_regular_file()) continue;
      EXPECT_TRUE(known.count(*read_bytes(e.path()))) << e.path();
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
    fs::remove_all(folder);
    (void)remove_crew_store(folder);
  }
}

}  // namespace
}  // namespace mvl::test
