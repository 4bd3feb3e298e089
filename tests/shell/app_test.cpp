// The application's start without a window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "index/ingest_queue.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::ShellTest;
using test::write_file;

// One event is expected for the workspace: `alpha` is a project at the top level, while `plain`
// has no project file of its own.
TEST_F(ShellTest, SetupQueuesOneReindexPerTopLevelProject) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  write_file(workspace() / "plain/notes.md", "no project");
  make_project(workspace() / "plain", "nested");  // two levels down: not found

  // The capture has to start before setup, since the order of its start lines is checked below.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app().setup().ok());
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(60)));
  app().shutdown();
  const std::string log = testing::internal::GetCapturedStderr();

  // The wait above ends at the first event, so the exact count is taken after shutdown, when a
  // second event sent meanwhile would show.
  ASSERT_EQ(events_.count("index-updated"), 1u);
  EXPECT_EQ(events_.payloads("index-updated")[0]["project"], alpha.string());
  EXPECT_TRUE(fs::exists(alpha / ".claude/skills/mervoline-knowledge/SKILL.md"));
  EXPECT_FALSE(fs::exists(workspace() / "plain/.claude"));

  const std::size_t model = log.find("[app] model dir absent (");
  const std::size_t start =
      log.find("[app] Local-first start → multi-webview shell (dashboard.html)");
  ASSERT_NE(model, std::string::npos) << log;
  ASSERT_NE(start, std::string::npos) << log;
  // Both values are offsets into the same captured text, so the smaller one was logged first.
  EXPECT_LT(model, start);
}

// The tray's error ends setup and is returned as it is, before the main shell callback is reached.
TEST_F(ShellTest, SetupStopsAtAFailingSurface) {
  bool window_built = false;
  SetupSurface surface;
  surface.build_tray = [] { return Status{Error{"no tray host"}}; };
  surface.create_main_shell = [&] {
    window_built = true;
    return Status{};
  };
  Status started = app().setup(surface);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "no tray host");
  EXPECT_FALSE(window_built);
  // A stopped setup also leaves the ingest sender unregistered, so commands find no index queue.
  EXPECT_EQ(app().context().states.find<ManagedIngestSender>(), nullptr);
}

}  // namespace
}  // namespace mvl
