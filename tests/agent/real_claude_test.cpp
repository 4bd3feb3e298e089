// The real agent command lines from npm (tools/npm), where they need no
// account: Claude Code installed as the pinned runtime from a loopback
// release host, and Claude Code and Codex started in agent terminals under
// the test's private HOME.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/claude_runtime.h"
#include "agent/states.h"
#include "app/event_names.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

fs::path real_claude() {
  return fs::path(MVL_SOURCE_DIR) /
         "tools/npm/node_modules/@anthropic-ai/claude-code-linux-x64/claude";
}

class RealClaude : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (!fs::exists(real_claude()))
      GTEST_SKIP() << "run scripts/install-deps for " << real_claude();
  }
};

TEST_F(RealClaude, InstalledFromTheReleaseHostItReportsItsVersion) {
  FakeReleaseServer server(dir() / "requests.log", {"--binary", real_claude().string()});
  ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", server.base().c_str());
  ScopedEnv path("PATH", path_with_fakes(false).c_str());
  json::Value status = value_of(call("ensure_claude_runtime"));
  ASSERT_EQ(status["pinned"], true);
  EXPECT_EQ(claude_version(status["path"].get<std::string>()), "2.1.186");
  EXPECT_EQ(events_.payloads(events::kClaudeRuntimeProgress.name).back()["done"], true);
}

TEST_F(RealClaude, FirstScreenInputAndStopInATerminal) {
  use_workspace(workspace());
  fs::create_directories(workspace());
  // No pinned runtime can be had (nothing listens there): claude from PATH.
  ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", "http://127.0.0.1:9");
  ScopedEnv path("PATH",
                 (real_claude().parent_path().string() + ":" + path_with_fakes(false)).c_str());
  ASSERT_TRUE(call("agent_start", R"({"id":"r1","tool":"claude","rows":30,"cols":100})").ok);
  const std::string output = events::agent_output("r1");
  // Its first screen (offline here: the welcome and the connection notice).
  EXPECT_TRUE(wait_for_output(events_, output, "v2.1.186", std::chrono::seconds(30)))
      << output_text(events_, output);
  EXPECT_NE(output_text(events_, output).find("Welcome"), std::string::npos);
  // Typing reaches the terminal's writer (the program may have ended by now).
  EXPECT_TRUE(call("agent_input", R"({"id":"r1","data":"\r"})").ok);

  int pid = 0;
  {
    auto* state = app().context().states.find<AgentState>();
    std::lock_guard lock(state->mutex);
    pid = state->sessions.at("r1")->terminal->pid();
  }
  ASSERT_TRUE(call("agent_stop", R"({"id":"r1"})").ok);
  EXPECT_TRUE(process_gone_soon(pid));
  EXPECT_EQ(events_.count(events::agent_exit("r1")), 1u);
}

fs::path real_codex_dir() { return fs::path(MVL_SOURCE_DIR) / "tools/npm/node_modules/.bin"; }

TEST_F(RealClaude, CodexFirstScreenInputAndStopInATerminal) {
  if (!fs::exists(real_codex_dir() / "codex")) GTEST_SKIP() << "run scripts/install-deps for codex";
  use_workspace(workspace());
  fs::create_directories(workspace());
  ScopedEnv path("PATH", (real_codex_dir().string() + ":" + path_with_fakes(false)).c_str());
  ASSERT_TRUE(call("agent_start", R"({"id":"x1","tool":"codex","rows":30,"cols":100})").ok);
  const std::string output = events::agent_output("x1");
  // Codex asks where the cursor is before it draws; the terminal view
  // answers that, so the test does too.
  ASSERT_TRUE(wait_for_output(events_, output, "\x1b[6n", std::chrono::seconds(30)))
      << output_text(events_, output);
  ASSERT_TRUE(call("agent_input", R"({"id":"x1","data":"\u001b[1;1R"})").ok);
  // Offline and signed out: its sign-in screen.
  EXPECT_TRUE(wait_for_output(events_, output, "Choose how you want to use Codex",
                              std::chrono::seconds(30)))
      << output_text(events_, output);
  // A key moves its selection and the screen is drawn again. Keys that
  // arrive while it is still starting are dropped, so press until it moves.
  const std::size_t before = output_text(events_, output).size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output_text(events_, output).size() == before &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(call("agent_input", R"({"id":"x1","data":"\u001b[B"})").ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_GT(output_text(events_, output).size(), before);

  int pid = 0;
  {
    auto* state = app().context().states.find<AgentState>();
    std::lock_guard lock(state->mutex);
    pid = state->sessions.at("x1")->terminal->pid();
  }
  ASSERT_TRUE(call("agent_stop", R"({"id":"x1"})").ok);
  EXPECT_TRUE(process_gone_soon(pid));
  EXPECT_EQ(events_.count(events::agent_exit("x1")), 1u);
}

}  // namespace
}  // namespace mvl::test
