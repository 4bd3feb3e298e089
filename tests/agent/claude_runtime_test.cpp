/*
 * Checks how the pinned claude program gets installed, reported and replaced by one from PATH when
 * the install fails. A fake release server plays the download source: MVL_CLAUDE_RELEASE_BASE
 * points the code at it, its mode option chooses how the download goes, and it counts the requests
 * for the binary. The fixture looks at the results from outside, through the runtime folder and
 * the progress events the app emitted. The last two tests need no app and cover the manifest
 * parser and the choice of the release address.
 */
#include "agent/claude_runtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <future>
#include <string>

#include "app/event_names.h"
#include "shell/fake_clock.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class ClaudeRuntime : public ShellTest {
 protected:
  // The version is a folder of the path, so a change of the pinned version has to be made here as
  // well as in the texts the tests expect.
  fs::path runtime() const {
    return data_home() / "io.mervoline.desktop/claude-runtime/2.1.186/claude";
  }
  fs::path runtime_dir() const { return runtime().parent_path(); }

  // Any temporary file left in the runtime folder.
  bool temp_left() const {
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty iteration instead of an
    // exception, so an install that never created it counts as having left nothing.
    for (const auto& entry : fs::directory_iterator(runtime_dir(), ec)) {
      if (entry.path().extension() == ".download") return true;
    }
    return false;
  }

  // Decodes the recorded events in the order they were recorded. They add up over a whole test, so
  // one that installs twice clears events_ in between.
  std::vector<RuntimeProgress> progress() const {
    std::vector<RuntimeProgress> out;
    for (const json::Value& p : events_.payloads(events::kClaudeRuntimeProgress.name)) {
      out.push_back(RuntimeProgress{p["done"].get<bool>(), p["downloaded"].get<std::uint64_t>(),
                                    p["total"].get<std::uint64_t>()});
    }
    return out;
  }

  // A small program that answers --version like the real one.
  fs::path version_script() {
    const fs::path script = dir() / "served-claude";
    write_file(script, "#!/bin/sh\necho '2.1.186 (Claude Code)'\n");
    return script;
  }

  // By default no claude is on PATH, so a failed install shows up as an error. A test that wants
  // the fallback sets PATH again in a narrower scope, and leaving that scope brings this value
  // back.
  ScopedEnv path_{"PATH", path_with_fakes(false).c_str()};
};

TEST_F(ClaudeRuntime, InstallsVerifiedExecutableOnceEvenForConcurrentCallers) {
  FakeReleaseServer server(dir() / "requests.log",
                           {"--binary", version_script().string(), "--mode", "slow"});
  ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", server.base().c_str());

  // std::launch::async gives each call its own thread. Under the default policy a call may be
  // deferred until get(), and the two would then run one after the other.
  auto first = std::async(std::launch::async, [&] { return call("ensure_claude_runtime"); });
  auto second = std::async(std::launch::async, [&] { return call("ensure_claude_runtime"); });
  for (Answer a : {first.get(), second.get()}) {
    json::Value status = value_of(a);
    EXPECT_EQ(status["path"], runtime().string());
    EXPECT_EQ(status["pinned"], true);
    EXPECT_EQ(status["version"], "2.1.186");
  }
  // Both callers got the installed path from a single download, so the second shared the first
  // one's install.
  EXPECT_EQ(server.binary_requests(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(runtime().c_str(), &st), 0);
  // The mask drops the file type bits. 0755 lets everyone run the file but only the owner write
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(temp_left());
  const std::uint64_t size = fs::file_size(runtime());
  // The last event is marked done and carries the installed file's real size both as downloaded
  // and as total.
  EXPECT_EQ(progress().back(), (RuntimeProgress{true, size, size}));
  // The installed file runs: --version of the served program.
  EXPECT_EQ(claude_version(runtime()), "2.1.186");

  // Installed: the status never runs it, agent_status finds it.
  json::Value status = value_of(call("claude_runtime_status"));
  EXPECT_EQ(status["pinned"], true);
  EXPECT_EQ(value_of(call("agent_status", R"({"tool":"claude"})"))["path"], runtime().string());
}

TEST_F(ClaudeRuntime, ProgressEveryEightMiBAndWithoutLength) {
  {
    // 20 << 20 is 20 MiB, enough for two full steps of 8 MiB and a rest of 4 MiB. That makes four
    // events: the start, two steps and the end.
    FakeReleaseServer server(dir() / "a.log", {"--size", std::to_string(20 << 20)});
    ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", server.base().c_str());
    ASSERT_TRUE(ensure_claude_binary(app().context()).ok());
    const std::uint64_t total = 20 << 20;
    const std::vector<RuntimeProgress> events = progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (RuntimeProgress{false, 0, total}));
    EXPECT_GE(events[1].downloaded, 8u << 20);
    // A step is reported once a received piece has carried the count past the mark, so the number
    // may overshoot 8 MiB; the test allows less than 1 MiB of that.
    EXPECT_LT(events[1].downloaded, (8u << 20) + (1u << 20));
    // The next step is measured from the count last reported, not from a fixed multiple: after an
    // event at 8.25 MiB the next comes at 16.25 MiB or later.
    EXPECT_GE(events[2].downloaded, events[1].downloaded + (8u << 20));
    EXPECT_EQ(events[3], (RuntimeProgress{true, total, total}));
  }
  // Without the installed file the next call has to download again, and without the old events
  // progress() shows that second run alone.
  fs::remove(runtime());
  events_.clear();
  FakeReleaseServer server(dir() / "b.log", {"--size", "1000", "--mode", "nolength"});
  ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", server.base().c_str());
  ASSERT_TRUE(ensure_claude_binary(app().context()).ok());
  // A total of 0 stands for an unknown length. The closing event then reports 0 downloaded as
  // well, although the server was told to serve 1000 bytes.
  for (const RuntimeProgress& p : progress()) EXPECT_EQ(p.total, 0u);
  EXPECT_EQ(progress().back(), (RuntimeProgress{true, 0, 0}));
}

TEST_F(ClaudeRuntime, FailedInstallsLeaveNothingAndFallBackToPath) {
  for (const char* mode : {"badsum", "cut"}) {
    FakeReleaseServer server(dir() / (std::string(mode) + ".log"),
                             {"--size", "300000", "--mode", mode});
    ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", server.base().c_str());
    {
      // No claude on PATH: the error carries the install's.
      Result<ClaudeBinary> none = ensure_claude_binary(app().context());
      ASSERT_FALSE(none.ok()) << mode;
      EXPECT_TRUE(none.error().starts_with("Nie udało się pobrać przypiętej wersji claude ("))
          << none.error();
      // Only this mode is held to the checksum wording; for the other, the general opening of the
      // message is enough.
      if (std::string(mode) == "badsum") {
        EXPECT_NE(none.error().find("Niezgodność sumy kontrolnej claude 2.1.186: oczekiwano "),
                  std::string::npos)
            << none.error();
      }
    }
    ScopedEnv with_path("PATH", path_with_fakes().c_str());
    ::testing::internal::CaptureStderr();
    // The capture spans just this call, and it must be read before the next round starts another
    // one.
    Result<ClaudeBinary> fallback = ensure_claude_binary(app().context());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fallback.ok()) << mode;
    EXPECT_EQ(fallback->path, fake_agents_bin() / "claude");
    // The caller can tell the fallback by pinned being false; the call itself succeeds.
    EXPECT_FALSE(fallback->pinned);
    EXPECT_NE(log.find("[claude_runtime] pinned install failed: "), std::string::npos) << log;
    EXPECT_NE(log.find(" \u2014 falling back to PATH claude"), std::string::npos) << log;
    // Neither the final file nor a temporary one may stay behind, or a later start could find a
    // broken program.
    EXPECT_FALSE(fs::exists(runtime())) << mode;
    EXPECT_FALSE(temp_left()) << mode;
  }
}

class ClaudeRuntimeOnAClock : public ClaudeRuntime {
 protected:
  // Hands the app a clock the test moves itself, so the pause after a failure passes without
  // waiting.
  Clock* program_clock() override { return &clock_; }
  FakeClock clock_;
};

// A failed download is not tried again for a while: every start in the
// meantime falls back at once.
TEST_F(ClaudeRuntimeOnAClock, AFailedDownloadIsRememberedForAWhile) {
  FakeReleaseServer server(dir() / "requests.log", {"--size", "3000", "--mode", "badsum"});
  ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", server.base().c_str());
  Result<ClaudeBinary> failed = ensure_claude_binary(app().context());
  // PATH still has no claude here, so the failed download surfaces as an error.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(server.binary_requests(), 1u);

  ScopedEnv with_path("PATH", path_with_fakes().c_str());
  // The clock is not advanced during these starts, so all three fall within the pause.
  for (int start = 0; start < 3; ++start) {
    Result<ClaudeBinary> fallback = ensure_claude_binary(app().context());
    ASSERT_TRUE(fallback.ok());
    EXPECT_FALSE(fallback->pinned);
  }
  EXPECT_EQ(server.binary_requests(), 1u) << "no download tried again";

  clock_.advance(kRuntimeRetryAfter);
  // The server still sends a bad checksum, so this success is again the PATH fallback. Only the
  // request count below shows that a download was tried.
  ASSERT_TRUE(ensure_claude_binary(app().context()).ok());
  EXPECT_EQ(server.binary_requests(), 2u) << "tried again after the pause";
}

TEST_F(ClaudeRuntime, StatusWithoutRuntime) {
  // Having no claude at all is a normal answer, not an error: an empty path and a null version.
  EXPECT_EQ(value_of(call("claude_runtime_status")).dump(),
            R"({"path":"","pinned":false,"version":null})");
  ScopedEnv with_path("PATH", path_with_fakes().c_str());
  ScopedEnv version("FAKE_CLAUDE_VERSION", "1.2.3");
  json::Value status = value_of(call("claude_runtime_status"));
  EXPECT_EQ(status["path"], (fake_agents_bin() / "claude").string());
  EXPECT_EQ(status["version"], "1.2.3");
  // A program that fails to tell its version is still reported, with null in place of the version
  // set above.
  ScopedEnv fail("FAKE_CLAUDE_VERSION_FAIL", "1");
  EXPECT_TRUE(value_of(call("claude_runtime_status"))["version"].is_null());
  // A file that is not executable is not installed.
  write_file(runtime(), "not yet");
  EXPECT_EQ(value_of(call("claude_runtime_status"))["pinned"], false);
}

TEST(RuntimeManifest, ParsesTheEntryAndNamesEachFault) {
  const std::string ok = R"({"platforms":{"linux-x64":{"checksum":"AB\n","binary":"claude"}}})";
  Result<RuntimeManifestEntry> entry = parse_runtime_manifest(ok, "linux-x64");
  ASSERT_TRUE(entry.ok());
  // In the raw string, \n is a JSON escape, so the parsed checksum ends in a real newline. The
  // parser keeps it, and the capitals, as they are; making it comparable is left to its caller.
  EXPECT_EQ(entry->checksum, "AB\n");
  EXPECT_EQ(entry->binary, "claude");
  struct Case {
    std::string text, error;
  };
  // The expected texts are prefixes, which leaves room for the JSON parser's own detail after the
  // first. A binary name with a path in it, "../x", is reported like a missing one, so the name
  // cannot lead out of its folder.
  const Case cases[] = {
      {"{", "Invalid manifest JSON: "},
      {R"({"platforms":{"win32-x64":{}}})", "Platform 'linux-x64' not in manifest"},
      {R"({"platforms":{"linux-x64":{"checksum":1,"binary":"claude"}}})",
       "No checksum for 'linux-x64' in manifest"},
      {R"({"platforms":{"linux-x64":{"checksum":"a"}}})",
       "No binary name for 'linux-x64' in manifest"},
      {R"({"platforms":{"linux-x64":{"checksum":"a","binary":"../x"}}})",
       "No binary name for 'linux-x64' in manifest"},
  };
  for (const Case& c : cases) {
    Result<RuntimeManifestEntry> r = parse_runtime_manifest(c.text, "linux-x64");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

TEST(ReleaseBase, OnlyLoopbackOverrides) {
  const std::string builtin(kClaudeReleaseBase);
  struct Case {
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://localhost/r", "https://localhost/r"},
      {"http://example.com", builtin},
      {"http://127.0.0.1.evil.com", builtin},
      {"http://user@127.0.0.1", builtin},
      {"file:///tmp", builtin},
  };
  for (const Case& c : cases) {
    ScopedEnv base("MVL_CLAUDE_RELEASE_BASE", c.value);
    EXPECT_EQ(claude_release_base(), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace mvl::test
