// The window commands of a program without a desktop session.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace mvl {
namespace {

using test::ShellTest;

// All three views get the same error, even the oddly spelled `Home`: the missing web view is
// reported whatever the name.
TEST_F(ShellTest, HeadlessProgramHasNoPendingViewAndNoWebViewsToSwitch) {
  EXPECT_EQ(call("take_pending_view").json, "null");
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"view":"home"})", "dashboard webview not found"},
      {R"({"view":"files"})", "dashboard webview not found"},
      {R"({"view":"Home"})", "dashboard webview not found"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("switch_view", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    // The answer is compared as raw JSON, hence the added quotes.
    EXPECT_EQ(answer.json, std::string("\"") + c.error + "\"") << c.args;
  }
  // Without arguments the call must fail as well.
  EXPECT_FALSE(call("switch_view").ok);
}

}  // namespace
}  // namespace mvl
