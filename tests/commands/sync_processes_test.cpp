// Several processes sync one shared project at once (the desktop program and
// `mvl-invoke`, or two copies of the program): the runs take turns, so none
// takes another's download for a local edit, none fails on the store, and
// no conflict copy is made where nothing conflicts.

#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "os/child.h"
#include "os/folders.h"
#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "support/app_fixture.h"
#include "workspace/conflict_copies.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTeam = 4;
constexpr std::int64_t kCloudId = 7;

fs::path build_dir() {
  if (const char* dir = std::getenv("MVL_BUILD_DIR")) return dir;
  const auto exe = executable_dir();
  return exe ? exe->parent_path() : fs::path();
}

class SyncProcesses : public WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    portal_ = std::make_unique<FakePortal>();
    portal_->enable_crew();
    portal_->crew([](FakeCrew& c) {
      c.projects[kCloudId] = FakeCrewProject{kCloudId, "p", std::nullopt, std::nullopt, {}};
      for (int i = 0; i < 12; ++i)
        c.put(kCloudId, "notes/there" + std::to_string(i) + ".md", "there " + std::to_string(i));
      return 0;
    });
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_->url();
                  c.selected_team_id = kTeam;
                  return true;
                }).ok());
    ASSERT_TRUE(write_token_file("tok", portal_->url()).ok());
    project_ = workspace() / "p";
    write_file(project_ / "_project.md",
               "---\ntitle: P\nsharing: team\nteam_id: 4\ncloud_id: 7\n---\n");
    for (int i = 0; i < 12; ++i)
      write_file(project_ / "notes" / ("here" + std::to_string(i) + ".md"),
                 "here " + std::to_string(i));
  }
  void TearDown() override {
    portal_.reset();
    WorkspaceShellTest::TearDown();
  }

  std::unique_ptr<FakePortal> portal_;
  fs::path project_;
};

TEST_F(SyncProcesses, SixRunsAtOnceTakeTurnsAndMakeNoConflictCopy) {
  std::vector<std::thread> runs;
  std::vector<Result<ChildResult>> results(6, Error{"not run"});
  for (std::size_t i = 0; i < results.size(); ++i) {
    runs.emplace_back([&, i] {
      ChildCommand cmd;
      cmd.program = (build_dir() / "mvl-invoke").string();
      cmd.args = {"crew_sync", json::dump_compact(json::Value{{"project", project_.string()}})};
      cmd.env = current_environment();
      cmd.time_limit = std::chrono::seconds(60);
      results[i] = run_child(cmd);
    });
  }
  for (std::thread& t : runs) t.join();
  std::uint64_t downloaded = 0;
  std::uint64_t uploaded = 0;
  std::size_t synced = 0;
  for (const Result<ChildResult>& run : results) {
    ASSERT_TRUE(run.ok()) << run.error();
    // On a busy machine a run may wait out its bound behind the others and
    // answer so; it has changed nothing.
    if (run->exit_code != 0) {
      EXPECT_NE(run->err.find("sync_running"), std::string::npos) << run->err;
      continue;
    }
    ++synced;
    const json::Value summary = json::Value::parse(run->out);
    EXPECT_EQ(summary["conflicts"], 0) << run->out;
    EXPECT_TRUE(summary["errors"].empty()) << run->out;
    downloaded += summary["downloaded"].get<std::uint64_t>();
    uploaded += summary["uploaded"].get<std::uint64_t>();
  }
  EXPECT_GE(synced, 1u);
  // Each file crossed once, whichever run took it.
  EXPECT_EQ(downloaded, 12u);
  EXPECT_EQ(uploaded, 13u);  // with _project.md
  for (const auto& e : fs::recursive_directory_iterator(project_))
    EXPECT_FALSE(is_conflict_copy_name(e.path().filename().string())) << e.path();
  EXPECT_EQ(portal_->crew([](FakeCrew& c) { return c.projects[kCloudId].files.size(); }), 25u);
}

}  // namespace
}  // namespace mvl::test
