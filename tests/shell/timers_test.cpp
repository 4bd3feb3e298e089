// The timer threads on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/fake_clock.h"
#include "shell/timers.h"

namespace mvl {
namespace {

using namespace std::chrono_literals;
using Secs = std::chrono::seconds;

struct Moments {
  std::mutex mutex;
  std::vector<long> secs;
  void add(Clock::Duration at) {
    std::lock_guard lock(mutex);
    secs.push_back(static_cast<long>(std::chrono::duration_cast<Secs>(at).count()));
  }
  std::vector<long> get() {
    std::lock_guard lock(mutex);
    return secs;
  }
};

TEST(Timers, FirstPassesAt120And180ThenWaitFromTheEndOfEachPass) {
  test::FakeClock clock;
  StopSignal stop;
  Moments curation, friction;
  std::thread curation_thread([&] {
    curation_timer_thread(clock, stop, [&] {
      curation.add(clock.elapsed());
      clock.advance(50s);  // a pass that takes 50 s
    });
  });
  std::thread friction_thread(
      [&] { friction_scan_timer_thread(clock, stop, [&] { friction.add(clock.elapsed()); }); });
  ASSERT_TRUE(clock.settle(2));

  ASSERT_TRUE(clock.run_to(119s, 2));
  EXPECT_TRUE(friction.get().empty());
  ASSERT_TRUE(clock.run_to(120s, 2));
  EXPECT_EQ(friction.get(), std::vector<long>{120});
  ASSERT_TRUE(clock.run_to(179s, 2));
  EXPECT_TRUE(curation.get().empty());
  ASSERT_TRUE(clock.run_to(180s, 2));
  EXPECT_EQ(curation.get(), std::vector<long>{180});

  // The pass ended at 230 s: the next one is due 600 s later, at 830 s.
  ASSERT_TRUE(clock.run_to(829s, 2));
  EXPECT_EQ(curation.get().size(), 1u);
  ASSERT_TRUE(clock.run_to(830s, 2));
  EXPECT_EQ(curation.get(), (std::vector<long>{180, 830}));

  // The friction scan: 1800 s after the end of the first one.
  ASSERT_TRUE(clock.run_to(1919s, 2));
  EXPECT_EQ(friction.get().size(), 1u);
  ASSERT_TRUE(clock.run_to(1920s, 2));
  EXPECT_EQ(friction.get(), (std::vector<long>{120, 1920}));

  stop.request();
  curation_thread.join();
  friction_thread.join();
}

TEST(Timers, TrayRefreshesAtOnceOnStatusEventsAndAtMostEvery10sForFiles) {
  test::FakeClock clock;
  StopSignal stop;
  TrayDirtyFlags flags;
  Moments refreshes;
  std::thread tray(
      [&] { tray_status_thread(clock, stop, flags, [&] { refreshes.add(clock.elapsed()); }); });
  ASSERT_TRUE(clock.settle(1));
  EXPECT_EQ(refreshes.get(), std::vector<long>{0});  // the status flag starts raised

  flags.files_dirty = true;  // a file change right after a refresh waits for 10 s
  ASSERT_TRUE(clock.run_to(8s, 1, 2s));
  EXPECT_EQ(refreshes.get().size(), 1u);
  ASSERT_TRUE(clock.run_to(10s, 1, 2s));
  EXPECT_EQ(refreshes.get(), (std::vector<long>{0, 10}));

  flags.status_dirty = true;  // a status event is taken on the next wake-up
  ASSERT_TRUE(clock.run_to(12s, 1, 2s));
  EXPECT_EQ(refreshes.get(), (std::vector<long>{0, 10, 12}));

  ASSERT_TRUE(clock.run_to(70s, 1, 2s));  // nothing happens: once a minute
  EXPECT_EQ(refreshes.get(), (std::vector<long>{0, 10, 12}));
  ASSERT_TRUE(clock.run_to(72s, 1, 2s));
  EXPECT_EQ(refreshes.get(), (std::vector<long>{0, 10, 12, 72}));

  stop.request();
  tray.join();
}

}  // namespace
}  // namespace mvl
