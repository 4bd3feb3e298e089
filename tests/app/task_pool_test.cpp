// The elastic task pool.
#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace mvl {
namespace {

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

// A thread of its own is no pool thread, may wait on pool tasks, and is
// joined by the pool's end like every task.
TEST(TaskPool, OwnThreadsAreOffThePoolAndJoinedAtItsEnd) {
  std::atomic<bool> finished{false};
  std::atomic<bool> on_pool{true};
  std::promise<bool> inner_on_pool;
  {
    TaskPool pool;
    ASSERT_TRUE(pool.spawn_thread([&] {
      on_pool = on_task_pool_thread();
      Result<bool> inner = run_blocking(pool, [] { return on_task_pool_thread(); });
      inner_on_pool.set_value(inner.ok() && *inner);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    }));
    EXPECT_TRUE(inner_on_pool.get_future().get());
  }
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(on_pool.load());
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

  Result<int> failed =
      run_blocking(pool, []() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk on fire");
}

}  // namespace
}  // namespace mvl
