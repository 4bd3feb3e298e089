/*
 * Checks that HOME is set and that its path begins with the suite root's path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_env.h"

TEST(TestSupport, HomeIsPrivate) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(home).rfind(mvl::test::suite_root().string(), 0), 0u);
}
