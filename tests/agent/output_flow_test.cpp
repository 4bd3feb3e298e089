/*
 * Checks the window that holds back output: sent() adds to the unacknowledged count, acknowledge()
 * takes from it, and wait_for_room() keeps a pump thread waiting while the count fills the window.
 * The main thread then acknowledges or closes, and polls a flag under a deadline.
 */
#include "agent/output_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace mvl::test {
namespace {

bool wait_until(const std::atomic<bool>& flag) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(OutputFlow, WaitsOnlyOnceAcknowledgedAndWhileTheWindowIsFull) {
  OutputFlow flow(100);
  flow.sent(500);  // nothing acknowledged yet: no window
  EXPECT_TRUE(flow.wait_for_room());
  flow.acknowledge(450);
  EXPECT_EQ(flow.unacknowledged(), 50u);
  EXPECT_TRUE(flow.wait_for_room());
  flow.sent(50);  // 100 unacknowledged: full

  std::atomic<bool> through{false};
  std::thread pump([&] {
    EXPECT_TRUE(flow.wait_for_room());
    through = true;
  });
  flow.acknowledge(1);
  ASSERT_TRUE(wait_until(through));
  pump.join();

  flow.acknowledge(1'000'000);  // more than was sent counts as all of it
  EXPECT_EQ(flow.unacknowledged(), 0u);
  flow.sent(100);
  EXPECT_EQ(flow.unacknowledged(), 100u);
}

TEST(OutputFlow, CloseEndsEveryWait) {
  OutputFlow flow(10);
  // Acknowledging nothing still counts as the first acknowledgement. Without it there would be no
  // window, and the pump's wait could return true before close().
  flow.acknowledge(0);
  flow.sent(10);
  std::atomic<bool> ended{false};
  std::thread pump([&] {
    EXPECT_FALSE(flow.wait_for_room());
    ended = true;
  });
  flow.close();
  ASSERT_TRUE(wait_until(ended));
  pump.join();
  EXPECT_FALSE(flow.wait_for_room());
}

}  // namespace
}  // namespace mvl::test
