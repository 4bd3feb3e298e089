/*
 * Runs a stand-alone fake claude through run_claude_once and the agent_chat command, and compares
 * the replies, error texts and command lines exactly. A test picks the fake's behaviour through
 * environment variables before the call. It then reads back, from files in the test's home, the
 * prompt and arguments the fake received. One test skips the process and hands raw output straight
 * to interpret_claude_reply.
 */
#include "agent/claude_once.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/agent_fakes.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

const std::filesystem::path kClaude = fake_agents_bin() / "claude";

class ClaudeOnce : public TempDirTest {
 protected:
  // The variable is set only while the call lasts, so each run sees its own reply mode. The empty
  // extra argument is deliberate: the argument log shows later whether it survived.
  Result<ClaudeRunResult> run(const char* reply,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
    ScopedEnv mode("FAKE_CLAUDE_REPLY", reply);
    return run_claude_once(kClaude, dir(), "the prompt", {"--x", ""}, limit);
  }
};

TEST_F(ClaudeOnce, RepliesInEveryShape) {
  struct Case {
    const char* reply;
    bool ok;
    std::string text;  // the result or the error
    std::string session;
  };
  const Case cases[] = {
      {"ok", true, " the answer ", "s-1"},  // banner before the JSON, result untrimmed
      {"nosession", true, "no id", ""},
      {"is_error_text", true, "fine", ""},  // "true" as text is no error
      {"trailing", false,
       "Niepoprawny JSON z claude. "
       "stdout={\"is_error\":false,\"result\":\"x\",\"session_id\":\"s-1\"} "
       "and more stderr=warn",
       ""},
      {"nobrace", false, "Niepoprawny JSON z claude. stdout=no json here stderr=", ""},
      {"empty", false, "Niepoprawny JSON z claude. stdout= stderr=", ""},
      {"is_error", false, "went wrong", ""},
      {"is_error_object", false, "Błąd agenta", ""},
      {"numeric", false, "agent_reply_shape: {\"is_error\":false,\"result\":42}", ""},
      {"exit1err", false, "bad thing", ""},
      {"exit1", false, "claude exited with code 1", ""},  // never an empty error text
  };
  for (const Case& c : cases) {
    Result<ClaudeRunResult> r = run(c.reply);
    // Asserting before the branches keeps the code below from reading a value out of a failed
    // result, or an error out of a good one.
    ASSERT_EQ(r.ok(), c.ok) << c.reply << ": " << (r.ok() ? r->result : r.error());
    if (c.ok) {
      EXPECT_EQ(r->result, c.text) << c.reply;
      EXPECT_EQ(r->session_id, c.session) << c.reply;
    } else {
      EXPECT_EQ(r.error(), c.text) << c.reply;
    }
  }
  // Eleven runs came before this, yet the file holds the prompt exactly once.
  EXPECT_EQ(read_file(home() / "claude-prompt.txt"), "the prompt");
  // The space before the newline is the trace of the empty argument: the log joins arguments with
  // spaces, so dropping it would end the line at "--x".
  EXPECT_NE(read_file(home() / "claude-args.log").find("-p --output-format json --x \n"),
            std::string::npos);
}

TEST_F(ClaudeOnce, LongOutputIsClippedInTheError) {
  const std::string long_out(1000, 'y');
  // 1000 characters of stdout are cut to 400 and 300 of stderr to 200, each followed by one
  // ellipsis character.
  Result<ClaudeRunResult> r =
      interpret_claude_reply(long_out, std::string(300, 'e'), 0, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Niepoprawny JSON z claude. stdout=" + std::string(400, 'y') +
                           "\u2026 stderr=" + std::string(200, 'e') + "\u2026");
}

TEST_F(ClaudeOnce, ATimeOutKillsTheWholeGroup) {
  const auto begin = std::chrono::steady_clock::now();
  Result<ClaudeRunResult> r = run("sleep", std::chrono::seconds(3));
  // The limit is 3 s; the wider 10 s bound leaves room for a slow machine and still fails if the
  // call waits for the sleeper.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "agent_timeout: 3");
  const std::string pid = read_file(home() / "claude-grandchild.pid");
  // std::stoi throws on empty text, so a missing pid must end the test here.
  ASSERT_FALSE(pid.empty());
  const int grandchild = std::stoi(pid);
  EXPECT_TRUE(process_gone_soon(grandchild));
}

TEST_F(ClaudeOnce, StartFailuresAndProfiles) {
  Result<ClaudeRunResult> missing =
      run_claude_once(dir() / "nope", dir(), "", {}, std::chrono::seconds(5));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("agent_start_failed: ")) << missing.error();

  // The empty strings are arguments in their own right, each the value of the option before it;
  // leaving one out would make the next option its value.
  EXPECT_EQ(
      readonly_profile_args(),
      (std::vector<std::string>{"--permission-mode", "plan", "--tools", "", "--setting-sources", "",
                                "--strict-mcp-config", "--model", "claude-sonnet-5-5"}));
  EXPECT_EQ(*edit_profile_args(std::nullopt),
            (std::vector<std::string>{"--permission-mode", "acceptEdits"}));
  EXPECT_EQ(*edit_profile_args("abc"),
            (std::vector<std::string>{"--permission-mode", "acceptEdits", "--resume", "abc"}));
  // An id that starts with a dash is refused, as it could be read as another option after
  // --resume.
  EXPECT_EQ(edit_profile_args("--help").error(), "bad_session_id");
}

class AgentChat : public ShellTest {};

TEST_F(AgentChat, NamesTheFileFromItsProjectAndGuardsTheWorkspace) {
  ScopedEnv path("PATH", path_with_fakes().c_str());
  const auto project = make_project(workspace(), "P");
  write_file(project / "notes" / "a.md", "x");
  use_workspace(workspace());

  json::Value args = {{"filePath", (project / "notes" / "a.md").string()}, {"message", "Fix it"}};
  json::Value answer = value_of(call("agent_chat", args.dump()));
  EXPECT_EQ(answer["reply"], " the answer ");
  EXPECT_EQ(answer["sessionId"], "s-1");
  // The prompt names the file relative to its project P: "notes/a.md", not "P/notes/a.md".
  EXPECT_EQ(
      read_file(home() / "claude-prompt.txt"),
      "Pracujesz w Mervoline Crewvault. Plik roboczy: notes/a.md\n\nProśba użytkownika:\nFix it");
  EXPECT_NE(read_file(home() / "claude-args.log").find("--permission-mode acceptEdits\n"),
            std::string::npos);

  // The workspace folder itself is refused too. The second path begins with the workspace's text
  // but leaves it through "..", so a plain prefix comparison would let it pass.
  for (const std::string& outside :
       {workspace().string(), (workspace() / ".." / "x.md").string(), std::string("/etc/passwd")}) {
    json::Value bad = {{"filePath", outside}, {"message", "m"}};
    Answer a = call("agent_chat", bad.dump());
    EXPECT_FALSE(a.ok) << outside;
    EXPECT_EQ(a.json, "\"outside_workspace\"") << outside;
  }

  // Declared after the first PATH override, so it is undone first and the variable unwinds in the
  // right order. The arguments are the ones that worked above; only the program is gone.
  ScopedEnv no_claude("PATH", path_with_fakes(false).c_str());
  Answer none = call("agent_chat", args.dump());
  EXPECT_EQ(none.json, "\"claude_not_found\"");
}

}  // namespace
}  // namespace mvl::test
