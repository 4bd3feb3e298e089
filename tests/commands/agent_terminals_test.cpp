#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "agent/states.h"
#include "agent/terminals.h"
#include "app/event_names.h"
#include "os/folders.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"
#include "workspace/agent_files.h"

namespace mvl::test {
namespace {

class AgentTerminals : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::filesystem::create_directories(workspace() / "proj");
    use_workspace(workspace());
  }

  Answer start(std::string_view id, std::string_view tool, std::string_view extra = "") {
    std::string args = "{\"id\":\"" + std::string(id) + "\",\"tool\":\"" + std::string(tool) +
                       "\",\"rows\":24,\"cols\":80" + std::string(extra) + "}";
    return call("agent_start", args);
  }

  std::string out(std::string_view id) { return output_text(events_, events::agent_output(id)); }
  bool wait_out(std::string_view id, std::string_view needle) {
    return wait_for_output(events_, events::agent_output(id), needle);
  }
  bool type(std::string_view id, std::string_view text) {
    json::Value args = {{"id", id}, {"data", text}};
    return call("agent_input", args.dump()).ok;
  }
  // The process id of the running child of `id`.
  int child_pid(std::string_view id) {
    auto* state = app().context().states.find<AgentState>();
    std::lock_guard lock(state->mutex);
    auto it = state->sessions.find(id);
    return it == state->sessions.end() ? 0 : it->second->terminal->pid();
  }

  // The error text of a failed call.
  static std::string error_of(const Answer& a) {
    Result<json::Value> v = json::parse(a.json);
    return !a.ok && v.ok() && v->is_string() ? v->get<std::string>() : "(not an error) " + a.json;
  }

  ScopedEnv path_{"PATH", path_with_fakes().c_str()};
  ScopedEnv term_{"TERM", nullptr};  // a login shell's TERM would win over ours
};

TEST_F(AgentTerminals, ClaudeBannerInputExitAndArguments) {
  const std::string sid = "0b7d6a1e-1111-4c3a-9d2b-5e6f7a8b9c0d";
  ASSERT_TRUE(
      start("t1", "claude",
            ",\"sessionId\":\"" + sid + "\",\"cwd\":\"" + (workspace() / "proj").string() + "\"")
          .ok);
  ASSERT_TRUE(wait_out("t1", "FAKE CLAUDE READY in " + (workspace() / "proj").string()))
      << out("t1");
  ASSERT_TRUE(type("t1", "hello\r"));
  ASSERT_TRUE(wait_out("t1", "got: hello")) << out("t1");
  EXPECT_NE(out("t1").find("hello\r\n"), std::string::npos);  // the terminal's echo
  ASSERT_TRUE(type("t1", "exit\r"));
  ASSERT_TRUE(events_.wait_for(events::agent_exit("t1"), 1, std::chrono::seconds(10)));
  EXPECT_EQ(child_pid("t1") != 0, true);  // an ended agent stays registered
  EXPECT_TRUE(type("t1", "more\r"));      // input still reaches the writer (or its error)

  const std::string env = read_file(home() / "claude-env.log");
  EXPECT_NE(env.find("DISABLE_AUTOUPDATER=1"), std::string::npos);
  EXPECT_NE(env.find("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"), std::string::npos);
  EXPECT_NE(env.find("TERM=xterm-256color"), std::string::npos);

  // A second start with the transcript there resumes the session.
  events_.clear();
  ASSERT_TRUE(start("t1", "claude", ",\"sessionId\":\"" + sid + "\"").ok);
  ASSERT_TRUE(wait_out("t1", "FAKE CLAUDE READY"));
  call("agent_stop", R"({"id":"t1"})");
  const std::string log = read_file(home() / "claude-args.log");
  EXPECT_NE(log.find("--permission-mode auto --session-id " + sid + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("--permission-mode auto --resume " + sid + "\n"), std::string::npos) << log;
}

TEST_F(AgentTerminals, SignedInWithThePortalClaudeGetsTheKnowledgeServer) {
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.backend_profile = "portal";
                return true;
              }).ok());
  ASSERT_TRUE(call("store_token", R"({"token":"mvl-secret-token"})").ok);
  ASSERT_TRUE(start("t1", "claude").ok);
  ASSERT_TRUE(wait_out("t1", "FAKE CLAUDE READY")) << out("t1");
  call("agent_stop", R"({"id":"t1"})");

  const std::filesystem::path config = *app_data_dir() / "mcp" / "mervoline.json";
  const std::string log = read_file(home() / "claude-args.log");
  EXPECT_NE(log.find("--mcp-config=" + config.string()), std::string::npos) << log;
  EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string text = read_file(config);
  EXPECT_NE(text.find("\"Authorization\":\"Bearer mvl-secret-token\""), std::string::npos);
  EXPECT_NE(text.find("\"url\":\"" + load_config().dashboard_url + "/mcp\""), std::string::npos)
      << text;

  // Signed out: no server for the next agent.
  ASSERT_TRUE(call("delete_token").ok);
  ASSERT_TRUE(start("t2", "claude").ok);
  ASSERT_TRUE(wait_out("t2", "FAKE CLAUDE READY")) << out("t2");
  call("agent_stop", R"({"id":"t2"})");
  const std::string later = read_file(home() / "claude-args.log").substr(log.size());
  EXPECT_EQ(later.find("--mcp-config"), std::string::npos) << later;
}

TEST_F(AgentTerminals, ResizeReachesTheChild) {
  ASSERT_TRUE(start("t1", "claude").ok);
  ASSERT_TRUE(wait_out("t1", "FAKE CLAUDE READY"));
  ASSERT_TRUE(call("agent_resize", R"({"id":"t1","rows":40,"cols":100})").ok);
  ASSERT_TRUE(type("t1", "size\r"));
  EXPECT_TRUE(wait_out("t1", "40 100")) << out("t1");
  const std::string log = read_file(home() / "claude-args.log");
  EXPECT_EQ(log, "--permission-mode auto\n");  // no session id: neither flag
}

TEST_F(AgentTerminals, AFailedStartStillEndsThePreviousAgent) {
  ASSERT_TRUE(start("t1", "claude").ok);
  ASSERT_TRUE(wait_out("t1", "FAKE CLAUDE READY"));
  const int pid = child_pid("t1");
  ASSERT_GT(pid, 0);

  Answer wrong = start("t1", "Claude");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(error_of(wrong), "tool_not_found: Claude");
  EXPECT_TRUE(process_gone_soon(pid));
  EXPECT_EQ(child_pid("t1"), 0);
  EXPECT_TRUE(events_.wait_for(events::agent_exit("t1"), 1, std::chrono::seconds(5)));
}

TEST_F(AgentTerminals, RefusedStarts) {
  struct Case {
    std::string tool, extra, error;
  };
  const Case cases[] = {
      {"git", "", "tool_not_found: git"},
      {"claude", R"(,"sessionId":"--dangerously-skip-permissions")", "bad_session_id"},
      {"claude", R"(,"sessionId":"a b")", "bad_session_id"},
      {"claude", R"(,"sessionId":"../x")", "bad_session_id"},
  };
  for (const Case& c : cases) {
    Answer a = start("t1", c.tool, c.extra);
    EXPECT_FALSE(a.ok) << c.extra;
    EXPECT_EQ(error_of(a), c.error) << c.extra;
  }
  EXPECT_TRUE(read_file(home() / "claude-args.log").empty());

  Answer bad_size = call("agent_start", R"({"id":"t1","tool":"claude","rows":70000,"cols":80})");
  EXPECT_FALSE(bad_size.ok);

  use_workspace(workspace() / "missing");
  Answer no_ws = start("t1", "claude");
  EXPECT_FALSE(no_ws.ok);
  EXPECT_EQ(error_of(no_ws), "Brak wybranego workspace");

  ScopedEnv no_codex("PATH", path_with_fakes(false).c_str());
  Answer codex = start("t1", "codex");
  EXPECT_EQ(error_of(codex), "tool_not_found: codex");
}

TEST_F(AgentTerminals, CodexGetsNoClaudeSettingsAndUnusableFoldersFallBackToTheRoot) {
  auto* attached = app().context().states.find<AttachedAgents>();
  ASSERT_NE(attached, nullptr);
  set_agent_cwd_active(*attached, "c1", true);
  write_file(workspace() / "file.md", "x");
  ASSERT_TRUE(start("c1", "codex",
                    R"(,"sessionId":"abc","cwd":")" + (workspace() / "file.md").string() + "\"")
                  .ok);
  ASSERT_TRUE(wait_out("c1", "FAKE CODEX READY"));
  ASSERT_TRUE(type("c1", "hi\r"));
  ASSERT_TRUE(wait_out("c1", "codex got: hi"));
  const std::string env = read_file(home() / "codex-env.log");
  EXPECT_EQ(env.find("DISABLE_AUTOUPDATER"), std::string::npos);
  EXPECT_EQ(env.find("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), std::string::npos);
  EXPECT_NE(env.find("PWD=" + workspace().string() + "\n"), std::string::npos);
  EXPECT_EQ(read_file(home() / "codex-args.log"), "\n");
  EXPECT_TRUE(agent_cwd_active(*attached, "c1"));  // only a claude start changes it

  // A claude start without the portal profile detaches the id.
  ASSERT_TRUE(start("c1", "claude", R"(,"cwd":"/tmp")").ok);
  EXPECT_FALSE(agent_cwd_active(*attached, "c1"));
  ASSERT_TRUE(wait_out("c1", "FAKE CLAUDE READY in " + workspace().string()));
}

TEST_F(AgentTerminals, UnknownIdsAndStatus) {
  for (const char* c : {"agent_stop", "agent_input", "agent_resize"}) {
    Answer a = call(c, R"({"id":"nope","data":"x","rows":1,"cols":1})");
    EXPECT_TRUE(a.ok) << c;
    EXPECT_EQ(a.json, "null") << c;
  }
  json::Value claude = value_of(call("agent_status", R"({"tool":"claude"})"));
  EXPECT_EQ(claude["found"], true);
  EXPECT_EQ(claude["path"], (fake_agents_bin() / "claude").string());
  json::Value other = value_of(call("agent_status", R"({"tool":"Claude"})"));
  EXPECT_EQ(other["tool"], "Claude");
  EXPECT_EQ(other["found"], false);
  EXPECT_TRUE(other["path"].is_null());
}

TEST_F(AgentTerminals, StopAndShutdownLeaveNothingRunning) {
  ASSERT_TRUE(start("a", "claude").ok);
  ASSERT_TRUE(start("b", "codex").ok);
  ASSERT_TRUE(wait_out("a", "READY"));
  ASSERT_TRUE(wait_out("b", "READY"));
  const int a = child_pid("a");
  const int b = child_pid("b");
  ASSERT_TRUE(call("agent_stop", R"({"id":"a"})").ok);
  EXPECT_TRUE(process_gone_soon(a));
  EXPECT_EQ(events_.count(events::agent_exit("a")), 1u);
  app().shutdown();
  EXPECT_TRUE(process_gone_soon(b));
  EXPECT_EQ(events_.count(events::agent_exit("b")), 1u);
}

// The desktop program's way out (tray quit, SIGTERM, SIGINT) ends every
// agent without waiting for the workers, and says so.
TEST_F(AgentTerminals, TheExitStopsEveryAgent) {
  ASSERT_TRUE(start("a", "claude").ok);
  ASSERT_TRUE(start("b", "codex").ok);
  ASSERT_TRUE(wait_out("a", "READY"));
  ASSERT_TRUE(wait_out("b", "READY"));
  const int a = child_pid("a");
  const int b = child_pid("b");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app().stop_for_exit(), 2u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[app] shutdown: 2 agent(s) stopped"), std::string::npos) << log;
  EXPECT_TRUE(process_gone_soon(a));
  EXPECT_TRUE(process_gone_soon(b));
  EXPECT_EQ(app().stop_for_exit(), 0u) << "nothing left to stop";
}

// The lines the stand-in codex writes for "stream N": its first N bytes.
std::string stream_lines(std::size_t n) {
  std::string out;
  for (int i = 0; out.size() < n; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", i);
    out += std::string(number) + " zażółć gęślą jaźń ●\n";
  }
  out.resize(n);
  return out;
}

// The page acknowledges what its terminal has parsed: the agent's output
// then waits while a window of it is unacknowledged, and every byte comes
// once, in order (characters split between events included).
TEST_F(AgentTerminals, OutputWaitsForThePageAndArrivesWholeAndInOrder) {
  constexpr std::size_t kWindow = 64 * 1024;
  constexpr std::size_t kStream = 600'000;
  app().context().states.find<AgentState>()->output_window = kWindow;
  ASSERT_TRUE(start("s", "codex").ok);
  ASSERT_TRUE(wait_out("s", "FAKE CODEX READY"));
  auto ack = [&](std::uint64_t bytes) {
    json::Value args = {{"id", "s"}, {"bytes", bytes}};
    return call("agent_ack", args.dump()).ok;
  };
  std::uint64_t acked = 0;
  ASSERT_TRUE(ack(1));  // the page takes part from here on
  acked = 1;
  ASSERT_TRUE(type("s", "stream " + std::to_string(kStream) + "\r"));

  // Acknowledge what arrived whenever the window is full, until the end.
  std::size_t full_windows = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  for (;;) {
    text = out("s");
    ASSERT_LE(text.size() - acked, kWindow + kAgentOutputBatch) << "more than a window ahead";
    if (text.find("STREAM-END\n") != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << text.size() << " bytes";
    if (text.size() - acked >= kWindow) {
      ++full_windows;
      ASSERT_TRUE(ack(text.size() - acked));
      acked = text.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(full_windows, kStream / (kWindow + kAgentOutputBatch)) << "the output never waited";
  const std::size_t begin = text.find("000000 ");
  ASSERT_NE(begin, std::string::npos);
  EXPECT_EQ(text.substr(begin, text.find("STREAM-END\n") - begin), stream_lines(kStream));

  // More acknowledged than was sent, or for an unknown id, is no error.
  EXPECT_TRUE(ack(std::uint64_t{1} << 40));
  json::Value unknown = {{"id", "nope"}, {"bytes", 5}};
  EXPECT_TRUE(call("agent_ack", unknown.dump()).ok);
  ASSERT_TRUE(type("s", "exit\r"));
  EXPECT_TRUE(events_.wait_for(events::agent_exit("s"), 1, std::chrono::seconds(10)));
}

// A reloaded page lists the agents that still run and attaches to them: the
// recent output comes again after a reset, the output held back for the
// page that is gone flows again, and input reaches the same program.
TEST_F(AgentTerminals, AReloadedPageListsAndAttachesToTheRunningAgents) {
  app().context().states.find<AgentState>()->output_window = 4096;
  const std::string cwd = (workspace() / "proj").string();
  ASSERT_TRUE(start("a1", "codex", ",\"cwd\":\"" + cwd + "\",\"label\":\"Proj\"").ok);
  ASSERT_TRUE(wait_out("a1", "FAKE CODEX READY"));
  ASSERT_TRUE(type("a1", "hello\r"));
  ASSERT_TRUE(wait_out("a1", "hello"));
  const int pid = child_pid("a1");
  // The old page acknowledged a little, then went away with a full window.
  ASSERT_TRUE(call("agent_ack", R"({"id":"a1","bytes":1})").ok);
  ASSERT_TRUE(type("a1", "stream 100000\r"));
  ASSERT_TRUE(wait_out("a1", "000010 "));
  EXPECT_EQ(out("a1").find("STREAM-END"), std::string::npos);

  json::Value listed = value_of(call("agent_list"));
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], "a1");
  EXPECT_EQ(listed[0]["tool"], "codex");
  EXPECT_TRUE(listed[0]["sessionId"].is_null());
  EXPECT_EQ(listed[0]["label"], "Proj");
  EXPECT_EQ(listed[0]["cwd"], cwd);
  EXPECT_EQ(listed[0]["running"], true);

  events_.clear();
  ASSERT_TRUE(call("agent_attach", R"({"id":"a1","rows":30,"cols":90})").ok);
  ASSERT_TRUE(wait_out("a1", "STREAM-END")) << "the held output flows again";
  // Output the reader had already taken in may come just before the
  // attach: the replay is the reset and the kept output after it.
  const std::string replay = out("a1");
  const std::size_t reset = replay.find(
      "\x1b"
      "c");
  ASSERT_NE(reset, std::string::npos) << replay.substr(0, 40);
  EXPECT_NE(replay.find("FAKE CODEX READY", reset), std::string::npos);
  EXPECT_EQ(child_pid("a1"), pid);

  Answer missing = call("agent_attach", R"({"id":"gone","rows":30,"cols":90})");
  EXPECT_EQ(error_of(missing), "agent_not_found");

  // An agent that ended is listed as such, and an attach tells the page.
  ASSERT_TRUE(type("a1", "exit\r"));
  ASSERT_TRUE(events_.wait_for(events::agent_exit("a1"), 1, std::chrono::seconds(10)));
  EXPECT_EQ(value_of(call("agent_list"))[0]["running"], false);
  ASSERT_TRUE(call("agent_attach", R"({"id":"a1","rows":30,"cols":90})").ok);
  EXPECT_TRUE(events_.wait_for(events::agent_exit("a1"), 2, std::chrono::seconds(10)));
}

// "Run agent" for a session whose agent still runs starts no second one:
// the running agent moves to the new tab's id.
TEST_F(AgentTerminals, StartingARunningSessionAttachesInsteadOfStartingASecondAgent) {
  const std::string sid = "0b7d6a1e-3333-4c3a-9d2b-5e6f7a8b9c0d";
  ASSERT_TRUE(start("old", "claude", ",\"sessionId\":\"" + sid + "\"").ok);
  ASSERT_TRUE(wait_out("old", "FAKE CLAUDE READY"));
  const int pid = child_pid("old");

  Answer again = start("new", "claude", ",\"sessionId\":\"" + sid + "\"");
  ASSERT_TRUE(again.ok) << again.json;
  json::Value answer = value_of(again);
  EXPECT_EQ(answer["attached"], true);
  json::Value listed = value_of(call("agent_list"));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], "new");
  EXPECT_EQ(listed[0]["sessionId"], sid);
  EXPECT_EQ(answer["from"], "old");
  EXPECT_EQ(child_pid("new"), pid);
  EXPECT_EQ(child_pid("old"), 0);
  ASSERT_TRUE(wait_out("new", "FAKE CLAUDE READY")) << "replayed under the new id";
  ASSERT_TRUE(type("new", "ping\r"));
  EXPECT_TRUE(wait_out("new", "got: ping"));
  EXPECT_EQ(read_file(home() / "claude-args.log"),
            "--permission-mode auto --session-id " + sid + "\n");

  // A fresh start answers that nothing was attached.
  json::Value fresh = value_of(start("other", "claude"));
  EXPECT_EQ(fresh["attached"], false);
  EXPECT_TRUE(fresh["from"].is_null());
}

// An agent that ends is reaped before its end is reported, not when it is
// stopped or the program quits.
TEST_F(AgentTerminals, AnAgentThatEndsIsReapedAtOnce) {
  ScopedEnv at_once{"FAKE_CLAUDE_EXIT_AT_ONCE", "1"};
  for (int round = 0; round < 5; ++round) {
    events_.clear();
    ASSERT_TRUE(start("z", "claude").ok);
    ASSERT_TRUE(events_.wait_for(events::agent_exit("z"), 1, std::chrono::seconds(10)));
    EXPECT_NE(out("z").find("FAKE CLAUDE READY"), std::string::npos) << "its last words came";
    const int pid = child_pid("z");
    ASSERT_NE(pid, 0) << "still stored, as an ended agent";
    // Not even a zombie: the process is gone from the table.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "round " << round;
  }
}

// A page that stops acknowledging holds the agent's output, and stopping
// the agent still ends it at once.
TEST_F(AgentTerminals, StoppingAnAgentWhoseOutputWaits) {
  app().context().states.find<AgentState>()->output_window = 4096;
  ASSERT_TRUE(start("w", "codex").ok);
  ASSERT_TRUE(wait_out("w", "FAKE CODEX READY"));
  ASSERT_TRUE(call("agent_ack", R"({"id":"w","bytes":1})").ok);
  ASSERT_TRUE(type("w", "stream 1000000\r"));
  ASSERT_TRUE(wait_out("w", "000100 "));
  const int pid = child_pid("w");
  ASSERT_TRUE(call("agent_stop", R"({"id":"w"})").ok);
  EXPECT_TRUE(process_gone_soon(pid));
  EXPECT_EQ(out("w").find("STREAM-END"), std::string::npos);
  EXPECT_EQ(events_.count(events::agent_exit("w")), 1u);
}

}  // namespace
}  // namespace mvl::test
