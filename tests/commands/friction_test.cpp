/*
 * Runs the friction commands end to end: entries reach the log through a helper, a background scan
 * of session transcripts or the end of an agent terminal, and are then turned into a report by a
 * fake `claude` program. A generated report stays pending until it is applied, which writes a
 * Markdown file into the workspace, or rejected. Background work is awaited through counted events
 * before the log is read, because the commands answer earlier. The fake takes its reply and
 * behaviour from environment variables, which must be set before the command that starts it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/states.h"
#include "app/event_names.h"
#include "core/json_record.h"
#include "distill/friction_log.h"
#include "distill/scanner.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

const std::string kSid = "0b7d6a1e-3333-4c3a-9d2b-5e6f7a8b9c0d";

// Builds two transcript records, a tool call and its failed result, joined by the id `tu1`. The
// failure text sits in the second record but the tool name `Bash` only in the first, so an entry
// can name the tool only if the ids are matched. Quoting the text keeps the record valid JSON
// whatever it contains.
std::string failing_line(const std::string& text) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"make"}}]}})"
         "\n"
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","is_error":true,"content":)" +
         json::quote(text) + "}]}}\n";
}

class FrictionCommands : public WorkspaceShellTest {
 protected:
  // Gives the bare error text only for a failed answer that is a JSON string. Anything else comes
  // back with a marker in front, so a comparison fails and prints the real answer.
  std::string error_of(const Answer& a) {
    Result<json::Value> v = json::parse(a.json);
    return !a.ok && v.ok() && v->is_string() ? v->get<std::string>() : "(not an error) " + a.json;
  }
  std::uint64_t now() { return *app().context().clock.unix_secs(); }
  // Writes n entries with the same timestamp, numbered from `opis 0`, so a test can tell which
  // ones were kept. Only the first has the optional `P` and `boom`, which covers both filled and
  // absent fields. The assertion at the end leaves this helper only, not the calling test.
  void log_entries(std::size_t n, std::uint64_t ts) {
    std::vector<FrictionEntry> entries;
    for (std::size_t i = 0; i < n; ++i) {
      entries.push_back(new_friction_entry(
          ts, kSid, "project", i == 0 ? std::optional<std::string>("P") : std::nullopt, "signal",
          "tooling", std::nullopt, "opis " + std::to_string(i),
          i == 0 ? std::optional<std::string>("boom") : std::nullopt));
    }
    ASSERT_TRUE(append_friction_log(workspace(), entries).ok());
  }
  // A transcript of the session in Claude Code's folder of the test's home.
  fs::path transcript(const std::string& sid, const fs::path& cwd, const std::string& lines) {
    // The folder is called `-ws` whatever cwd is passed, so a project name found by a scan must
    // come from the cwd record written first.
    const fs::path path = home() / ".claude/projects/-ws" / (sid + ".jsonl");
    write_file(path, R"({"cwd":)" + json::quote(cwd.string()) + "}\n" + lines);
    return path;
  }

  // As fixture members these settings cover the whole test, including any agent process it starts.
  ScopedEnv path_{"PATH", path_with_fakes().c_str()};
  ScopedEnv term_{"TERM", nullptr};
};

TEST_F(FrictionCommands, EmptyWorkspaceAnswers) {
  EXPECT_EQ(call("friction_summary").json,
            R"({"total":0,"byCategory":{},"bySurface":{},"topTools":[],"recent":[]})");
  // An explicit null for `days` is accepted, whereas a negative number is refused below.
  EXPECT_EQ(call("friction_entries", R"({"days":null})").json, "[]");
  EXPECT_EQ(call("friction_last_scan").json, "0");
  EXPECT_EQ(call("list_friction_report").json, "null");
  EXPECT_EQ(error_of(call("generate_friction_report")), "no_observations: 7");
  EXPECT_FALSE(call("friction_entries", R"({"days":-1})").ok);
}

TEST_F(FrictionCommands, GenerateApplyAndReject) {
  // There are more entries than one report takes, and three whose timestamp is far too old to
  // count.
  log_entries(450, now());
  log_entries(3, 1000);  // long before any period
  const fs::path reply = dir() / "reply.json";
  // The object is wrapped in prose and its title contains braces, so neither parsing the whole
  // reply nor stopping at the first closing brace would work. It also claims its own days, entries
  // and date, which must not reach the report.
  write_file(
      reply,
      R"({"type":"result","is_error":false,"result":"Oto: {\"title\":\"Tarcie {tygodnia}\",\"body\":\"## Najczęstsze problemy\\n- x\",\"days\":3,\"entries\":9,\"date\":\"1999-01-01\"} koniec","session_id":"s"})");
  ScopedEnv mode("FAKE_CLAUDE_REPLY", "file");
  ScopedEnv file("FAKE_CLAUDE_REPLY_FILE", reply.c_str());

  // The requested 500 days are cut to 90, and the 450 recent entries to 400; the 3 and 9 from the
  // reply are replaced by these figures.
  const json::Value report = value_of(call("generate_friction_report", R"({"days":500})"));
  EXPECT_EQ(report["days"], 90);
  EXPECT_EQ(report["entries"], 400);
  EXPECT_EQ(report["title"], "Tarcie {tygodnia}");
  EXPECT_NE(report["date"], "1999-01-01");
  EXPECT_EQ(events_.count(events::kFrictionChanged), 1u);
  const std::string prompt = read_file(home() / "claude-prompt.txt");
  std::size_t bullets = 0;
  // Each entry is one bullet line in the prompt, so the exact count also requires that the prompt
  // has no other line starting with a dash and a blank.
  for (std::size_t at = prompt.find("\n- "); at != std::string::npos;
       at = prompt.find("\n- ", at + 1))
    ++bullets;
  EXPECT_EQ(bullets, 400u);
  EXPECT_NE(prompt.find("z ostatnich 90 dni (400 wpisów;"), std::string::npos);
  // With the numbers 0 to 449 and room for 400, entries 50 to 449 remain, so 49 is the last one
  // dropped. All share a timestamp, so their place in the log decides which are newest.
  EXPECT_EQ(prompt.find("opis 49\n"), std::string::npos);  // the oldest beyond 400 are left out
  EXPECT_NE(prompt.find("opis 449\n"), std::string::npos);
  EXPECT_EQ(value_of(call("list_friction_report")), report);

  // Applying next to the taken names; the pending report goes.
  write_file(workspace() / "obserwacje-ai-2025-03-01.md", "a");
  write_file(workspace() / "obserwacje-ai-2025-03-01-2.md", "b");
  json::Value decision = report;
  decision["date"] = "2025-03-01";
  // The heading keeps 120 of the 150 characters and ends with an ellipsis.
  decision["title"] = std::string(150, 't');
  const json::Value written =
      value_of(call("apply_friction_report", json::dump_compact({{"decision", decision}})));
  // The plain name and the one ending in `-2` are taken, so the next free number is 3 and neither
  // file is overwritten.
  EXPECT_EQ(written, (workspace() / "obserwacje-ai-2025-03-01-3.md").string());
  const std::string text = read_file(workspace() / "obserwacje-ai-2025-03-01-3.md");
  EXPECT_EQ(text.substr(0, text.find('\n')), "# " + std::string(120, 't') + "…");
  EXPECT_NE(text.find("— 400 wpisów z ostatnich 90 dni, wygenerowano 2025-03-01.\n\n## Najczęstsze "
                      "problemy\n- x\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(workspace() / ".mervoline/friction/pending-report.json"));
  EXPECT_EQ(call("list_friction_report").json, "null");
  EXPECT_NE(read_file(log()).find("\"report_accept\""), std::string::npos);

  // Rejecting with nothing pending still tells the front end.
  ASSERT_TRUE(call("reject_friction_report").ok);
  // One event each for generating, applying and rejecting.
  EXPECT_EQ(events_.count(events::kFrictionChanged), 3u);

  // Refused decisions.
  EXPECT_EQ(error_of(call("apply_friction_report", R"({"decision":{"title":" ","body":""}})")),
            "empty_report");
  EXPECT_FALSE(call("apply_friction_report", R"({"decision":5})").ok);
}

TEST_F(FrictionCommands, TheDateOfADecisionNamesNoPathOutsideTheWorkspace) {
  // A blank or unusual date names the file after today; the heading falls
  // back when the title is blank; the array form reads too.
  const std::string cases[] = {"../../etc/x", "2025-03-01/../../y", " ", "2025-3-1"};
  for (const std::string& date : cases) {
    json::Value decision = {{"date", date}, {"title", ""}, {"body", "treść"}};
    const json::Value written =
        value_of(call("apply_friction_report", json::dump_compact({{"decision", decision}})));
    const fs::path path = written.get<std::string>();
    // An equal parent folder shows that no slash from the date got into the path. The file name is
    // checked only by its start, since it depends on today's date and on names taken by earlier
    // rounds.
    EXPECT_EQ(path.parent_path(), workspace()) << date;
    EXPECT_TRUE(path.filename().string().starts_with("obserwacje-ai-20")) << path;
    // The length is in bytes: the heading has 26 characters, and `ś` takes two bytes in UTF-8,
    // which makes 27.
    EXPECT_EQ(read_file(path).substr(0, 27), "# Obserwacje środowiska AI") << date;
  }
  // In the array form position carries the meaning: the date is second, and the last two numbers
  // are the entry count and the days.
  const json::Value via_array = value_of(
      call("apply_friction_report", R"({"decision":[1,"2024-01-02","Tytuł","Treść",2,7]})"));
  EXPECT_EQ(fs::path(via_array.get<std::string>()).filename(), "obserwacje-ai-2024-01-02.md");
  EXPECT_NE(read_file(via_array.get<std::string>())
                .find("2 wpisów z ostatnich 7 dni, wygenerowano 2024-01-02."),
            std::string::npos);
}

TEST_F(FrictionCommands, ReplyErrors) {
  // One entry is needed, or the command would stop at `no_observations` before asking the agent.
  log_entries(1, now());
  const fs::path reply = dir() / "reply.json";
  ScopedEnv mode("FAKE_CLAUDE_REPLY", "file");
  ScopedEnv file("FAKE_CLAUDE_REPLY_FILE", reply.c_str());
  // A reply without an object and an object with a blank body are different errors, and neither
  // leaves a pending report behind.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"is_error":false,"result":"bez obiektu"})", "agent_reply_malformed"},
      {R"({"is_error":false,"result":"{\"title\":\"T\",\"body\":\"  \"}"})", "report_malformed"},
  };
  for (const auto& [text, error] : cases) {
    write_file(reply, text);
    EXPECT_EQ(error_of(call("generate_friction_report")), error);
  }
  EXPECT_EQ(call("list_friction_report").json, "null");
}

TEST_F(FrictionCommands, ScanHarvestsExternalSessionsButNotOnesRunningInATerminal) {
  const std::string running = "0b7d6a1e-4444-4c3a-9d2b-5e6f7a8b9c0d";
  fs::create_directories(workspace() / "Proj");
  write_file(workspace() / "Proj/_project.md", "---\n---\n");
  transcript(kSid, workspace() / "Proj", failing_line("bash: x: command not found"));
  transcript(running, workspace() / "Proj", failing_line("Permission denied"));
  // This file name does not have the form of a session id, and its failure must not be logged.
  transcript("notes_2025", workspace() / "Proj", failing_line("Permission denied"));
  auto* agents = app().context().states.find<AgentState>();
  ASSERT_NE(agents, nullptr);
  {
    // A hand-made session stands for an open terminal using the second transcript. The map is
    // filled under its mutex because background work may read it at the same time.
    auto session = std::make_shared<AgentSession>();
    session->claude_session = running;
    std::lock_guard lock(agents->mutex);
    agents->sessions["tab"] = session;
  }

  // The command answers at once and the scan runs in the background, so the log is read only after
  // the event.
  EXPECT_EQ(call("scan_sessions_now").json, "true");
  ASSERT_TRUE(events_.wait_for(events::kBackgroundChanged, 1, std::chrono::seconds(10)));
  const std::vector<FrictionEntry> entries =
      parse_friction_lines(read_file(friction_log_path(workspace())));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sid, kSid);
  EXPECT_EQ(entries[0].surface, "external");
  EXPECT_EQ(entries[0].project, std::optional<std::string>("Proj"));
  EXPECT_EQ(entries[0].tool, std::optional<std::string>("Bash"));
  EXPECT_EQ(entries[0].category, "tooling");
  EXPECT_EQ(events_.count(events::kFrictionChanged), 1u);
  const json::Value last = value_of(call("friction_last_scan"));
  // The margin of five seconds allows for time passing between the scan and this check.
  EXPECT_GE(last.get<std::uint64_t>(), now() - 5);

  // The terminal's session ends: its own harvest claims it as "project";
  // later scans find nothing new.
  ASSERT_TRUE(value_of(call("friction_entries")).size() == 1);
  {
    std::lock_guard lock(agents->mutex);
    agents->sessions["tab"]->live->store(false);
  }
  spawn_friction_harvest(app().context(), running, workspace() / "Proj", "project");
  // Event counts add up over the test: the first came from the scan, the second from this harvest.
  ASSERT_TRUE(events_.wait_for(events::kFrictionChanged, 2, std::chrono::seconds(10)));
  const std::vector<FrictionEntry> after =
      parse_friction_lines(read_file(friction_log_path(workspace())));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].sid, running);
  EXPECT_EQ(after[1].surface, "project");
  // The first scan may still update the ledger; the second has nothing new and must leave the file
  // identical.
  scan_sessions_for_friction(app().context());
  const std::string ledger = read_file(workspace() / ".mervoline/friction/ledger.json");
  scan_sessions_for_friction(app().context());
  EXPECT_EQ(read_file(workspace() / ".mervoline/friction/ledger.json"), ledger);
  std::shared_ptr<AgentSession> stand_in;  // has no terminal for the shutdown to stop
  {
    std::lock_guard lock(agents->mutex);
    // Moving the pointer out first keeps the session alive until the test ends, so it is not
    // destroyed while the lock is held.
    stand_in = std::move(agents->sessions["tab"]);
    agents->sessions.erase("tab");
  }
}

TEST_F(FrictionCommands, LastScanFileForms) {
  // Blanks around the number and a plus sign are tolerated, while negative, unreadable or empty
  // text reads as 0. The last two rows sit on either side of the 64-bit limit: the largest value
  // is kept, and one more gives 0 instead of wrapping.
  const std::pair<std::string, std::uint64_t> cases[] = {{"  1750000000 \n", 1750000000},
                                                         {"+42", 42},
                                                         {"-5", 0},
                                                         {"abc", 0},
                                                         {"", 0},
                                                         {"18446744073709551616", 0},
                                                         {"18446744073709551615", UINT64_MAX}};
  for (const auto& [text, value] : cases) {
    write_file(workspace() / ".mervoline/friction/last-scan", text);
    EXPECT_EQ(value_of(call("friction_last_scan")), value) << text;
  }
}

TEST_F(FrictionCommands, ScanWithBothFeaturesOffWritesNoLastScan) {
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.friction_log = false;
                c.curation_digest = false;
                return true;
              }).ok());
  transcript(kSid, workspace(), failing_line("Permission denied"));
  // Calling the scan directly makes it finish before the checks; after a background start, missing
  // files would prove nothing.
  scan_sessions_for_friction(app().context());
  EXPECT_FALSE(fs::exists(workspace() / ".mervoline/friction/last-scan"));
  EXPECT_FALSE(fs::exists(friction_log_path(workspace())));
}

TEST_F(FrictionCommands, AnAgentTerminalsEndHarvestsItsSession) {
  const fs::path lines = dir() / "lines.jsonl";
  write_file(lines, failing_line("ENOENT: no such file or directory"));
  // The fake gets the failing lines for its transcript and exits at once, so the terminal ends
  // without `agent_stop`.
  ScopedEnv transcript_lines("FAKE_CLAUDE_TRANSCRIPT", lines.c_str());
  ScopedEnv at_once("FAKE_CLAUDE_EXIT_AT_ONCE", "1");
  fs::create_directories(workspace() / "Proj");
  const std::string args = R"({"id":"t1","tool":"claude","rows":24,"cols":80,"sessionId":")" +
                           kSid + R"(","cwd":)" + json::quote((workspace() / "Proj").string()) +
                           "}";
  ASSERT_TRUE(call("agent_start", args).ok);
  // No scan is requested here, so this event has to come from the harvest at the terminal's end,
  // which also explains the surface `project` instead of `external`.
  ASSERT_TRUE(events_.wait_for(events::kFrictionChanged, 1, std::chrono::seconds(10)));
  const std::vector<FrictionEntry> entries =
      parse_friction_lines(read_file(friction_log_path(workspace())));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].surface, "project");
  EXPECT_EQ(entries[0].project, std::optional<std::string>("Proj"));
  EXPECT_EQ(entries[0].category, "tooling");
  call("agent_stop", R"({"id":"t1"})");
}

}  // namespace
}  // namespace mvl::test
