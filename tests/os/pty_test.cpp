/*
 * Runs real bash scripts on pseudo-terminals through PtyChild and checks what they print, how they
 * end and which processes they leave. `shell` builds a command, `PtyChild::spawn` starts it, and
 * `read_all` or `read_until` takes the output, which also tells a test how far its script has got.
 * Scripts that start a background process write its pid to a file before they print, so the file
 * is complete once the printed word has been read.
 */
#include "os/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/agent_fakes.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

using test::process_alive;
using test::process_gone_soon;
using test::read_file;

PtyCommand shell(std::string script, PtySize size = {24, 80}) {
  PtyCommand cmd;
  cmd.program = "/bin/bash";
  cmd.args = {"-c", std::move(script)};
  cmd.env = {{"PATH", "/usr/bin:/bin"}};
  cmd.size = size;
  return cmd;
}

// Everything the child writes until the output ends.
std::string read_all(PtyChild& child) {
  std::string out;
  char buf[4096];
  while (std::size_t n = child.read(buf)) out.append(buf, n);
  return out;
}

// Returns everything read so far, which may run past the needle. If the output ends first, the
// text comes back without the needle, so a caller that depends on it has to search the result.
std::string read_until(PtyChild& child, std::string_view needle) {
  std::string out;
  char buf[4096];
  while (out.find(needle) == std::string::npos) {
    std::size_t n = child.read(buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

TEST(Pty, ChildHasItsOwnSessionSizeAndEnvironmentAndOutputEndsAtExit) {
  // `$$` stays the shell's own pid even inside `$(...)`, so sid equal to pid means that the shell
  // leads its session. `stty size` prints rows before columns: {40, 100} reads as "40 100".
  PtyCommand cmd =
      shell("stty size; echo sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$ v=$V; pwd", {40, 100});
  cmd.env.emplace_back("V", "x y");
  cmd.cwd = "/tmp";
  auto child = PtyChild::spawn(cmd);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::string out = read_all(**child);
  EXPECT_NE(out.find("40 100"), std::string::npos) << out;
  const std::string me = std::to_string((*child)->pid());
  EXPECT_NE(out.find("sid=" + me + " pid=" + me + " v=x y"), std::string::npos) << out;
  EXPECT_NE(out.find("/tmp"), std::string::npos) << out;
  auto exit = (*child)->try_reap();
  for (int i = 0; i < 100 && !exit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    exit = (*child)->try_reap();
  }
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exit_code, 0);
  EXPECT_EQ((*child)->read(std::span<char>()), 0u);
}

// A child that ends at once, or ends while something it started still
// holds the terminal, is reaped by the time the output is reported ended,
// with its last words read first.
TEST(Pty, AnEndedChildIsReapedBeforeTheEndOfOutputIsReported) {
  const std::string pidfile = ::testing::TempDir() + "pty_left_behind.pid";
  struct Case {
    std::string script;
    int code;
  };
  for (const Case& c : {Case{"echo bye; exit 3", 3},
                        Case{"sleep 300 & echo $! > " + pidfile + "; echo bye; exit 4", 4}}) {
    auto child = PtyChild::spawn(shell(c.script));
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_NE(read_all(**child).find("bye"), std::string::npos) << c.script;
    // One call without a retry loop: the end of output alone has to guarantee that the exit status
    // is there.
    std::optional<PtyExit> exit = (*child)->try_reap();
    ASSERT_TRUE(exit.has_value()) << c.script;
    EXPECT_EQ(exit->exit_code, c.code);
    // An ended process keeps its /proc entry until it is waited for, so a missing entry proves the
    // reaping.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string((*child)->pid()))) << c.script;
  }
  EXPECT_TRUE(process_gone_soon(std::stoi(read_file(pidfile))));
}

TEST(Pty, InputAndResizeReachTheChild) {
  auto child = PtyChild::spawn(
      shell("echo ready; while read -r l; do [ \"$l\" = size ] && stty size; echo \"<$l>\"; done"));
  ASSERT_TRUE(child.ok()) << child.error();
  read_until(**child, "ready");
  // The terminal turns the carriage return into a line feed, which completes the line for `read`.
  ASSERT_TRUE((*child)->write_all("hello\r").ok());
  // The terminal may echo the typed "hello" as well; only the script adds the angle brackets, so
  // they prove that the shell read the line.
  EXPECT_NE(read_until(**child, "<hello>").find("<hello>"), std::string::npos);
  ASSERT_TRUE((*child)->resize({33, 77}).ok());
  ASSERT_TRUE((*child)->write_all("size\r").ok());
  EXPECT_NE(read_until(**child, "33 77").find("33 77"), std::string::npos);
}

TEST(Pty, StartFailuresNameTheProgramAndLeaveNothing) {
  PtyCommand missing = shell("true");
  missing.program = "/nonexistent/agent";
  auto a = PtyChild::spawn(missing);
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("/nonexistent/agent"), std::string::npos) << a.error();

  PtyCommand no_folder = shell("true");
  no_folder.cwd = "/nonexistent-folder";
  auto b = PtyChild::spawn(no_folder);
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().find("/nonexistent-folder"), std::string::npos) << b.error();
}

TEST(Pty, StopEndsTheWholeGroupEvenWhenItIgnoresHangup) {
  const std::string pidfile = ::testing::TempDir() + "pty_grandchild.pid";
  // An ignored signal stays ignored across fork and exec, so the trap shields `sleep` as well as
  // the shell. `wait` keeps the shell running beside it.
  auto child = PtyChild::spawn(
      shell("trap '' HUP; sleep 300 & echo $! > " + pidfile + "; echo started; wait"));
  ASSERT_TRUE(child.ok()) << child.error();
  read_until(**child, "started");
  const int grandchild = std::stoi(read_file(pidfile));
  ASSERT_TRUE(process_alive(grandchild));

  // A reader blocked in `read` is woken by the stop.
  std::thread reader([&] { read_all(**child); });
  const auto begin = std::chrono::steady_clock::now();
  (*child)->stop();
  reader.join();
  // The lower bound shows that the hangup was given nearly two seconds to work before the group
  // was ended by other means.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1900));
  EXPECT_FALSE(process_alive((*child)->pid()));
  EXPECT_TRUE(process_gone_soon(grandchild));
  (*child)->stop();  // again: nothing happens
}

TEST(Pty, ReleasingTheChildStopsIt) {
  int pid = 0;
  {
    // The pid is copied out because the handle is destroyed at the closing brace, and that
    // destruction is what has to end the `sleep`.
    auto child = PtyChild::spawn(shell("sleep 300"));
    ASSERT_TRUE(child.ok()) << child.error();
    pid = (*child)->pid();
  }
  EXPECT_TRUE(process_gone_soon(pid));
}

}  // namespace
}  // namespace mvl
