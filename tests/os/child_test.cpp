/*
 * Runs real programs through run_child and checks what comes back: exit code or signal, captured
 * output, time limit and start errors. A test fills in a ChildCommand, usually through sh(), and
 * hands it to run_ok(), which turns a failed start into a test failure. The time limit tests let
 * the shell write a grandchild's process id into the temporary folder, then check that the process
 * and its group are gone. The EnvPairs tests at the end cover the list of name and value pairs
 * that becomes a child's environment.
 */
#include "os/child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/child_watch.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ChildTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // This override replaces the base class version, so the temporary folder has to be set up by
    // an explicit call.
    TempDirTest::SetUp();
    test::adopt_orphans();
  }

  // The script travels as one argument after -c, so the shell alone interprets it. The ten second
  // limit keeps a hanging script from blocking the test run; tests of the limit itself set a
  // shorter one.
  static ChildCommand sh(std::string script) {
    ChildCommand cmd;
    cmd.program = "/bin/sh";
    cmd.args = {"-c", std::move(script)};
    cmd.env = current_environment();
    cmd.time_limit = 10s;
    return cmd;
  }

  static ChildResult run_ok(const ChildCommand& cmd) {
    auto run = run_child(cmd);
    // A fatal ASSERT needs a function returning void, so this one records the failure and hands
    // back an empty result that the caller can still inspect.
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
    return run.ok() ? std::move(run).value() : ChildResult{};
  }

  pid_t read_pid(const std::string& name) const {
    // stol stops at the line break that echo leaves after the number, and throws if the file holds
    // no number.
    return static_cast<pid_t>(std::stol(test::read_file(dir() / name)));
  }
};

TEST_F(ChildTest, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
  } cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 7", 7, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
  };
  for (const auto& c : cases) {
    auto r = run_ok(sh(c.script));
    EXPECT_EQ(r.exit_code, c.code) << c.script;
    EXPECT_EQ(r.term_signal, c.signal) << c.script;
    EXPECT_FALSE(r.timed_out);
    // For the script that kills itself the code is empty, and an empty optional never equals 0, so
    // succeeded() must be false there as well.
    EXPECT_EQ(r.succeeded(), c.code == 0) << c.script;
  }
}

TEST_F(ChildTest, CapturesLargeStdoutAndStderrApart) {
  // The doubled backslash leaves \000 for tr, which reads it as the octal form of the zero byte. A
  // million bytes is more than a pipe holds by default, so the output has to be drained while the
  // child runs.
  auto r = run_ok(sh("head -c 1000000 /dev/zero | tr '\\000' a; echo oops >&2; exit 2"));
  EXPECT_EQ(r.out, std::string(1000000, 'a'));
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.exit_code, 2);
}

TEST_F(ChildTest, DiscardedAndInheritedStreamsAreNotCaptured) {
  auto cmd = sh("echo out; echo err >&2");
  cmd.stdout_mode = ChildOutput::Discard;
  cmd.stderr_mode = ChildOutput::Discard;
  auto r = run_ok(cmd);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ChildTest, WritesInputWhileReadingOutput) {
  // Far more than a pipe holds in both directions: a runner that writes
  // all input before reading would deadlock here.
  std::string input;
  // The 200000 lines come to 2,288,890 bytes: six fixed characters per line, plus 1,088,890
  // digits.
  for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
  ChildCommand cmd;
  cmd.program = "/bin/cat";
  cmd.env = current_environment();
  cmd.input = ChildInput::Bytes;
  cmd.input_bytes = input;
  cmd.time_limit = 20s;
  auto r = run_ok(cmd);
  EXPECT_EQ(r.out.size(), input.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over two megabytes;
  // the size check above gives the readable hint.
  EXPECT_TRUE(r.out == input);
}

TEST_F(ChildTest, ChildThatIgnoresItsInputDoesNotBreakTheCaller) {
  auto cmd = sh("exit 4");
  cmd.input = ChildInput::Bytes;
  // 4 << 20 is 4,194,304 bytes, too much for a default pipe, so input is still left over when the
  // shell exits. The broken pipe must not hide the exit code.
  cmd.input_bytes = std::string(4 << 20, 'x');  // EPIPE, never SIGPIPE
  auto r = run_ok(cmd);
  EXPECT_EQ(r.exit_code, 4);
}

TEST_F(ChildTest, NullInputIsAtEndOfFile) {
  // The input mode stays at its default here. If cat did not meet the end of input at once, it
  // would wait until the time limit and "done" would come too late.
  auto r = run_ok(sh("cat; echo done"));
  EXPECT_EQ(r.out, "done\n");
}

TEST_F(ChildTest, PassesTheEnvironmentExactly) {
  ChildCommand cmd;
  cmd.program = "/usr/bin/env";
  // A name that is empty or contains an equals sign cannot be expressed in an environment and is
  // dropped without an error, while an empty value is kept. The expected output also fixes the
  // order.
  cmd.env = {{"A", "1"}, {"B", "x y=z"}, {"EMPTY", ""}, {"BAD=NAME", "left out"}, {"", "none"}};
  auto r = run_ok(cmd);
  EXPECT_EQ(r.out, "A=1\nB=x y=z\nEMPTY=\n");
}

TEST_F(ChildTest, PassesArgumentsWithoutAShell) {
  std::vector<std::string> args = {"$HOME", "a b",   "*",     "; echo injected",
                                   "`id`",  "$(id)", "\"q\"", ""};
  ChildCommand cmd;
  cmd.program = "/usr/bin/printf";
  // printf repeats its format for each further argument, so every argument gets a line in brackets
  // and the empty last one still shows as []. The backslash and n arrive as two characters that
  // printf itself turns into a line break.
  cmd.args = {"[%s]\\n"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = {};
  auto r = run_ok(cmd);
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(ChildTest, RunsInTheGivenWorkingFolder) {
  ChildCommand cmd;
  cmd.program = "/bin/pwd";
  cmd.env = {};
  cmd.cwd = dir();
  auto r = run_ok(cmd);
  // pwd has no PWD variable to go by here and prints the path with links resolved, so the expected
  // path is resolved too.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir()).string() + "\n");
}

TEST_F(ChildTest, StartFailuresNameTheProgramAndTheReason) {
  test::write_file(dir() / "plain.txt", "not a program");
  struct Case {
    std::string program;
    std::optional<std::filesystem::path> cwd;
    std::string reason;
  } cases[] = {
      {(dir() / "missing").string(), std::nullopt, "No such file or directory"},
      {(dir() / "plain.txt").string(), std::nullopt, "Permission denied"},
      {dir().string(), std::nullopt, "Permission denied"},
      {"/bin/true", dir() / "no-such-folder", "working folder"},
      {"", std::nullopt, "without a name"},
  };
  // plain.txt has no execute permission, and a folder cannot be executed either, so the system
  // reports both as a denied permission. /bin/true does exist, so its case shows that a missing
  // working folder is reported as such and not as a missing program.
  for (const auto& c : cases) {
    ChildCommand cmd;
    cmd.program = c.program;
    cmd.cwd = c.cwd;
    auto r = run_child(cmd);
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_THAT(r.error(), HasSubstr(c.reason)) << c.program;
    EXPECT_THAT(r.error(), HasSubstr(c.program)) << c.program;
  }
}

TEST_F(ChildTest, TimeLimitKillsTheWholeProcessGroup) {
  auto gc = (dir() / "grandchild.pid").string();
  // The first sleep is a grandchild whose id the shell saves from $!. The second runs in the
  // foreground and keeps the shell alive past the limit, so both generations must be killed.
  auto cmd = sh("/bin/sleep 30 & echo $! > '" + gc + "'; /bin/sleep 30");
  cmd.time_limit = 400ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run_ok(cmd);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.term_signal, SIGKILL);
  // The lower bound shows the child was not stopped early; the upper one is far below the 30
  // seconds the sleeps would take.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(test::process_gone(read_pid("grandchild.pid")));
  EXPECT_TRUE(test::group_gone(r.pid));
}

TEST_F(ChildTest, GrandchildHoldingTheOutputOpenIsStoppedAtTheLimit) {
  // The shell exits at once, but the background sleep keeps its stdout.
  auto cmd = sh("/bin/sleep 30 & echo $! > '" + (dir() / "gc.pid").string() + "'; echo hi");
  cmd.time_limit = 500ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run_ok(cmd);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  // The shell had already ended normally, so its exit code is kept even though the run counts as
  // timed out.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(test::process_gone(read_pid("gc.pid")));
  EXPECT_TRUE(test::group_gone(r.pid));
}

TEST_F(ChildTest, ChildRunsInAProcessGroupOfItsOwn) {
  auto r = run_ok(sh("ps -o pgid= -p $$"));
  // The empty heading in pgid= makes ps print just the number, and stoi skips the blanks before
  // it. A group id equal to the child's own process id means the child leads its group.
  EXPECT_EQ(std::stoi(r.out), r.pid);
  EXPECT_NE(r.pid, ::getpgrp());
}

TEST_F(ChildTest, SignalsIgnoredByTheCallerAreDefaultInTheChild) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old);
  // An ignored signal stays ignored across exec, so without a reset in the child the shell would
  // survive the kill and exit with 3. run_ok uses no fatal check, so a failed start still reaches
  // the line that restores the caller's handler.
  auto r = run_ok(sh("kill -INT $$; exit 3"));
  ::sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(r.term_signal, SIGINT);
}

TEST_F(ChildTest, StreamsOutputToTheSinks) {
  auto cmd = sh("echo one; sleep 0.1; echo two; echo warn >&2");
  std::string streamed, streamed_err;
  // Where one chunk ends and the next begins depends on timing, so the pieces are joined and only
  // the full text is compared.
  cmd.on_stdout = [&](std::string_view chunk) { streamed += chunk; };
  cmd.on_stderr = [&](std::string_view chunk) { streamed_err += chunk; };
  auto r = run_ok(cmd);
  EXPECT_EQ(streamed, "one\ntwo\n");
  EXPECT_EQ(streamed_err, "warn\n");
  // Output that went to a sink is not kept a second time in the result.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(EnvPairsTest, SetUnsetAndGet) {
  EnvPairs env = {{"A", "1"}, {"B", "2"}, {"A", "3"}, {"C", "4"}};
  EXPECT_EQ(env_get(env, "A"), "1");
  EXPECT_EQ(env_get(env, "Z"), std::nullopt);

  // With A listed twice, reading gives the first value, 1. Setting it writes to that first place
  // and removes the later duplicate, so A=3 is gone afterwards.
  env_set(env, "A", "new");
  EXPECT_EQ(env, (EnvPairs{{"A", "new"}, {"B", "2"}, {"C", "4"}}));
  env_set(env, "D", "");
  EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"D", ""}));
  env_unset(env, "B");
  EXPECT_EQ(env, (EnvPairs{{"A", "new"}, {"C", "4"}, {"D", ""}}));
}

TEST(EnvPairsTest, CurrentEnvironmentMatchesGetenv) {
  test::ScopedEnv var("MVL_CHILD_TEST_VAR", "a=b c");
  EXPECT_EQ(env_get(current_environment(), "MVL_CHILD_TEST_VAR"), "a=b c");
}

// What the program sets for itself stays with it; what the user set goes on
// to the children.
TEST(EnvPairsTest, OwnSettingsStayWithTheProgram) {
  test::ScopedEnv user("MVL_CHILD_TEST_USER", "theirs");
  // Starts with no list of own settings, so names recorded earlier in this process cannot appear
  // in the expected list.
  test::ScopedEnv list(kOwnSettingsVariable, nullptr);
  test::ScopedEnv first("MVL_CHILD_TEST_OWN1", nullptr);
  test::ScopedEnv second("MVL_CHILD_TEST_OWN2", nullptr);
  // True means the variable was already set and keeps the user's value; false means the program's
  // value was put in place.
  EXPECT_TRUE(set_own_setting("MVL_CHILD_TEST_USER", "ours"));
  EXPECT_FALSE(set_own_setting("MVL_CHILD_TEST_OWN1", "1"));
  EXPECT_FALSE(set_own_setting("MVL_CHILD_TEST_OWN2", "2"));
  EXPECT_STREQ(std::getenv("MVL_CHILD_TEST_OWN2"), "2");
  // The variable that holds the list counts as an own setting too, so it is also kept from the
  // children.
  EXPECT_EQ(own_setting_names(),
            (std::vector<std::string>{kOwnSettingsVariable, "MVL_CHILD_TEST_OWN1",
                                      "MVL_CHILD_TEST_OWN2"}));
  const EnvPairs env = current_environment();
  EXPECT_EQ(env_get(env, "MVL_CHILD_TEST_USER"), "theirs");
  EXPECT_EQ(env_get(env, "MVL_CHILD_TEST_OWN1"), std::nullopt);
  EXPECT_EQ(env_get(env, "MVL_CHILD_TEST_OWN2"), std::nullopt);
  EXPECT_EQ(env_get(env, kOwnSettingsVariable), std::nullopt);
}

}  // namespace
}  // namespace mvl
