// A crashed view loads its page again, until it keeps crashing.
#include "desktop/view_recovery.h"

#include <gtest/gtest.h>

using namespace mvl;
using namespace std::chrono_literals;

namespace {

TEST(ViewRecovery, ReloadsUntilTheThirdEndWithinAMinute) {
  ViewCrashes crashes;
  const auto start = ViewCrashes::Clock::time_point{} + 1h;
  EXPECT_EQ(crashes.ended(start), ViewRecovery::reload);
  EXPECT_EQ(crashes.pause(), kViewReloadPause);
  EXPECT_EQ(crashes.ended(start + 20s), ViewRecovery::reload);
  // A second end soon after waits longer before the next start.
  EXPECT_EQ(crashes.pause(), 2 * kViewReloadPause);
  EXPECT_EQ(crashes.ended(start + 59s), ViewRecovery::show_message);

  // Ends a minute apart never stop the reloads.
  ViewCrashes rare;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rare.ended(start + i * 31s), ViewRecovery::reload) << i;
  EXPECT_EQ(rare.pause(), 2 * kViewReloadPause);
  EXPECT_EQ(rare.ended(start + 10min), ViewRecovery::reload);
  EXPECT_EQ(rare.pause(), kViewReloadPause);

  // The person's reload starts the count afresh.
  crashes.reset();
  EXPECT_EQ(crashes.ended(start + 61s), ViewRecovery::reload);
  EXPECT_EQ(crashes.ended(start + 62s), ViewRecovery::reload);
  EXPECT_EQ(crashes.ended(start + 63s), ViewRecovery::show_message);
}

}  // namespace
