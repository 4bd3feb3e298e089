/*
 * Runs the bootstrap commands end to end with a fake claude program found through PATH. The
 * fixture lays out one project, one recorded session and one canned reply; environment variables
 * tell the fake which reply to give. A run is then judged by its answer, by the progress and done
 * events, and by the files it leaves. The environment must be in place before a command starts, as
 * the fake reads its orders from there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "curation/state_files.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Holds one task suggestion and one fact, the source of the counts facts 1 and tasks 1 in the
// summary. The sid of the fact matches the name of the session file written in SetUp.
const std::string kDigestJson =
    R"({"journal":"Start sklepu rowerowego.","status_suggestions":[{"kind":"task_add","path":"Zamów rowery","current":"","suggested":"","reason":"r"}],)"
    R"("facts":[{"statement":"Klient wybrał rowery miejskie.","kind":"decision","importance":0.8,"quote":"q","sid":"aaaaaaaa-0001"}]})";

class BootstrapCommands : public WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    project = workspace() / "alpha";
    reply = dir() / "reply.json";
    // Optional because its value depends on reply, which is only assigned here; the other two
    // variables are known when the fixture is constructed.
    file_.emplace("FAKE_CLAUDE_REPLY_FILE", reply.c_str());
    // The paragraph under the title is the template's placeholder. The first test expects the hint
    // to take its place.
    write_file(project / "_project.md",
               "---\ntitle: Alpha\n---\n# Alpha\n\n2–4 sentences: what and why, for whom, and what "
               "success looks like.\n");
    // The cwd ties the session to the project. A project with no session of its own ends in
    // no_sessions, as the last test shows.
    write_file(
        home() / ".claude/projects/-ws/aaaaaaaa-0001.jsonl",
        R"({"cwd":)" + json::quote(project.string()) + "}\n" +
            R"({"type":"user","message":{"content":"Decyzja: cena i budżet sklepu z rowerami."}})"
            "\n");
    // The digest is itself JSON carried in a string field, so it is quoted once more to escape its
    // inner quotes.
    write_file(reply, R"({"type":"result","is_error":false,"result":)" + json::quote(kDigestJson) +
                          R"(,"session_id":"s"})");
  }

  // Flattens each progress event to "stage done/total", such as "summarising 0/1", so that a whole
  // run can be compared as one list.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const json::Value& p : events_.payloads("bootstrap-progress")) {
      out.push_back(p["stage"].get<std::string>() + " " + std::to_string(p["done"].get<int>()) +
                    "/" + std::to_string(p["total"].get<int>()));
    }
    return out;
  }
  // Counts the lines of the fake's log. The log grows over the whole test, so compare two readings
  // to get the runs of one call.
  std::size_t claude_runs() const {
    const std::string log = read_file(home() / "claude-args.log");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  fs::path project;
  fs::path reply;
  ScopedEnv path_{"PATH", path_with_fakes().c_str()};
  ScopedEnv mode_{"FAKE_CLAUDE_REPLY", "file"};
  std::optional<ScopedEnv> file_;
};

TEST_F(BootstrapCommands, RunsTheFirstCurationAndTellsItsCourse) {
  const Answer answer =
      call("bootstrap_project", R"({"path":")" + (project / "_project.md").string() +
                                    R"(","hint":"  Sklep   rowerowy "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"({"sessions":1,"fragments":1,"chosen":1,"batches":1,"facts":1,"tasks":1,"failed":0})");
  // One batch gives two summarising events, before and after the agent's reply, with done going
  // from 0 to 1.
  EXPECT_EQ(stages(), (std::vector<std::string>{"reading 0/1", "summarising 0/1", "summarising 1/1",
                                                "finishing 0/1"}));
  const std::vector<json::Value> done = events_.payloads("bootstrap-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["project"], "alpha");
  EXPECT_EQ(done[0]["summary"]["facts"], 1);
  EXPECT_FALSE(done[0].contains("error"));
  EXPECT_EQ(events_.count("files-changed"), 1u);
  EXPECT_EQ(events_.count("curation-changed"), 1u);
  // The done event comes last.
  EXPECT_EQ(events_.events().back().name, "bootstrap-done");

  // The hint was sent with extra spaces around and inside it and is stored with single ones.
  EXPECT_NE(read_file(project / "_project.md").find("# Alpha\n\nSklep rowerowy\n"),
            std::string::npos);
  bool found = false;
  // Only the start of the name is checked, as the rest is not fixed by this test.
  for (const fs::directory_entry& entry : fs::directory_iterator(pending_digest_dir(workspace()))) {
    found = found || entry.path().filename().string().starts_with("alpha-history-d");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(call("bootstrap_status", path_args("path", project)).json, "null");
  // The agent ran in the private folder of the data folder.
  EXPECT_EQ(fs::status(data_home() / "io.mervoline.desktop/curation-digest").permissions() &
                fs::perms::all,
            fs::perms::owner_all);
}

// The gate keeps the first run waiting inside the agent until the gate file is written, so the
// checks in between see a run in progress.
TEST_F(BootstrapCommands, OneRunAtATimeAndUnreadableHistory) {
  const fs::path gate = dir() / "gate";
  ScopedEnv gated("FAKE_CLAUDE_REPLY", "gate");
  ScopedEnv gate_file("FAKE_CLAUDE_GATE", gate.c_str());
  Answer first;
  std::thread runner([&] { first = call("bootstrap_project", path_args("path", project)); });
  // The first two events are reading and summarising, so after them the run has reached the agent
  // and its status can be predicted.
  ASSERT_TRUE(events_.wait_for("bootstrap-progress", 2, std::chrono::seconds(20)));

  // Another project is refused as well: the limit is one run for the whole app, not one for each
  // project. The refusal sends no done event.
  const Answer second = call("bootstrap_project", path_args("path", workspace() / "beta"));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, "\"bootstrap_running\"");
  EXPECT_EQ(events_.count("bootstrap-done"), 0u);
  EXPECT_EQ(value_of(call("bootstrap_status", path_args("path", project))),
            json::parse(R"({"done":0,"project":"alpha","stage":"summarising","total":1})").value());

  write_file(gate, "");
  runner.join();
  // first is written by the runner thread, so it may be read only after the join.
  EXPECT_TRUE(first.ok) << first.json;
  ASSERT_EQ(events_.count("bootstrap-done"), 1u);

  // Accepted again at once; garbage twice for the one batch.
  ScopedEnv garbage("FAKE_CLAUDE_REPLY", "ok");
  const std::size_t before = claude_runs();
  const Answer unreadable = call("bootstrap_project", path_args("path", project));
  EXPECT_EQ(unreadable.json, "\"history_unreadable\"");
  // The single batch is tried twice before the run gives up. The earlier successful run is already
  // in the log, hence the difference.
  EXPECT_EQ(claude_runs() - before, 2u);
  const std::vector<json::Value> done = events_.payloads("bootstrap-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1], json::parse(R"({"error":"history_unreadable","project":"alpha"})").value());
}

TEST_F(BootstrapCommands, RefusalsAndMissingSessions) {
  EXPECT_EQ(call("bootstrap_project", path_args("path", workspace())).json,
            "\"outside_workspace\"");
  EXPECT_EQ(call("bootstrap_project", path_args("path", dir() / "elsewhere")).json,
            "\"outside_workspace\"");
  // A path that is refused never starts a run and sends no done event, unlike the missing sessions
  // below, which do send one with the error.
  EXPECT_EQ(events_.count("bootstrap-done"), 0u);

  make_project(workspace(), "quiet");
  const std::string before = read_file(workspace() / "quiet/_project.md");
  // A hint of spaces only counts as none, and a run that fails for lack of sessions leaves the
  // project file as it was.
  EXPECT_EQ(call("bootstrap_project",
                 R"({"path":")" + (workspace() / "quiet").string() + R"(","hint":"   "})")
                .json,
            "\"no_sessions\"");
  EXPECT_EQ(read_file(workspace() / "quiet/_project.md"), before);
  EXPECT_EQ(events_.count("files-changed"), 0u);
  const std::vector<json::Value> done = events_.payloads("bootstrap-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], json::parse(R"({"error":"no_sessions","project":"quiet"})").value());

  // From here PATH has no claude, so a project that does have a session fails for that reason.
  ScopedEnv no_claude("PATH", path_with_fakes(false).c_str());
  EXPECT_EQ(call("bootstrap_project", path_args("path", project)).json, "\"claude_not_found\"");
}

}  // namespace
}  // namespace mvl
