// The application's start without a window, and the task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/shell_fixture.h"
#include "shell/task_pool.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, SetupQueuesOneReindexPerTopLevelProject) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  write_file(workspace() / "plain/notes.md", "no project");
  make_project(workspace() / "plain", "nested");  // two levels down: not found

  testing::internal::CaptureStderr();
  ASSERT_TRUE(app().setup().ok());
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(60)));
  app().shutdown();
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_EQ(events_.count("index-updated"), 1u);
  EXPECT_EQ(events_.payloads("index-updated")[0]["project"], alpha.string());
  EXPECT_TRUE(fs::exists(alpha / ".claude/skills/mervoline-knowledge/SKILL.md"));
  EXPECT_FALSE(fs::exists(workspace() / "plain/.claude"));

  const std::size_t model = log.find("[app] model dir absent (");
  const std::size_t start = log.find("[app] Local-first start → multi-webview shell (dashboard.html)");
  ASSERT_NE(model, std::string::npos) << log;
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_LT(model, start);
}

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
  EXPECT_EQ(app().context().states.ingest, nullptr);
}

TEST(TaskPool, AWaitingTaskNeverStarvesTheTaskItWaitsFor) {
  TaskPool pool;
  std::promise<void> second_ran;
  std::promise<void> first_done;
  pool.spawn([&] {
    second_ran.get_future().wait();
    first_done.set_value();
  });
  pool.spawn([&] { second_ran.set_value(); });
  EXPECT_EQ(first_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskPool, IdleThreadsAreReusedAndFailuresBecomeTexts) {
  TaskPool pool;
  for (int i = 0; i < 20; ++i) {
    Result<int> r = run_blocking(pool, [i] { return i * 2; });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, i * 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the thread goes idle
  }
  EXPECT_EQ(pool.thread_count(), 1u);

  Result<int> failed = run_blocking(pool, []() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk on fire");
}

}  // namespace
}  // namespace mvl
