#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "curation/proposals.h"
#include "curation/state_files.h"
#include "documents/project_lock.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SessionCommands : public WorkspaceShellTest {
 protected:
  // The base set-up must come first, since the project is made inside its workspace. Done stands
  // before To do and Later after it, so an add that simply took the first column or the end of the
  // file would show up in the file comparison.
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    project_ = make_project(workspace(), "Alpha");
    fs::create_directories(project_ / "src");
    write_file(project_ / "TASKS.md", "## Done\n- [x] Old\n\n## To do\n- [ ] First\n\n## Later\n");
  }
  // The folder passed is src, not the project root, so these calls succeed only if the command
  // looks upward for the project.
  std::string args(std::string_view text) const {
    json::Value v = json::Value::object();
    v["cwd"] = (project_ / "src").string();
    v["text"] = std::string(text);
    return json::dump_compact(v);
  }
  // Gives the error code only when the call failed and its JSON is a plain string. In other cases
  // the raw answer comes back behind a marker, so a failed comparison shows what was really
  // answered.
  static std::string error_of(const Answer& a) {
    Result<json::Value> v = json::parse(a.json);
    return !a.ok && v.ok() && v->is_string() ? v->get<std::string>() : "(not an error) " + a.json;
  }
  // Reads one JSON value per line. A log that does not exist yet counts as empty, and text after
  // the last newline is not parsed.
  std::vector<json::Value> log_lines() const {
    std::vector<json::Value> out;
    if (!fs::exists(log())) return out;
    const std::string text = read_file(log());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(json::parse(text.substr(start, end - start)).value());
    return out;
  }

  fs::path project_;
};

TEST_F(SessionCommands, AddThenUndoTwice) {
  // Outer spaces go and inner runs shrink to one, so "  Fix   the build " becomes "Fix the build".
  // It lands after the last task of To do, before the blank line that closes the column.
  const json::Value added = value_of(call("session_task_add", args("  Fix   the build ")));
  EXPECT_EQ(json::dump_compact(added), R"({"column":"To do","line":"- [ ] Fix the build"})");
  EXPECT_EQ(read_file(project_ / "TASKS.md"),
            "## Done\n- [x] Old\n\n## To do\n- [ ] First\n- [ ] Fix the build\n\n## Later\n");
  // Duplicates are found regardless of case and a final full stop: "fix the build." matches the
  // line just added. The refusal must leave no log record, which is why exactly one is expected
  // next.
  EXPECT_EQ(error_of(call("session_task_add", args("fix the build."))), "task_exists");

  const std::vector<json::Value> logged = log_lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["kind"], "session_task");
  EXPECT_EQ(logged[0]["title"], "Fix the build");
  EXPECT_EQ(logged[0]["project"], "Alpha");
  EXPECT_EQ(logged[0]["target"], (project_ / "TASKS.md").string());
  EXPECT_EQ(logged[0]["detail"], "To do");
  const json::Value undo = logged[0]["undo"];
  EXPECT_EQ(undo["cmd"], "session_task_undo");
  // The record keeps the folder the caller gave, src, and the full board line, so undo can find
  // the same project and compare the text exactly.
  EXPECT_EQ(json::dump_compact(undo["args"]),
            json::dump_compact(json::Value{{"column", "To do"},
                                           {"cwd", (project_ / "src").string()},
                                           {"line", "- [ ] Fix the build"}}));

  // The undo record runs as the command.
  const Answer first = call("session_task_undo", json::dump_compact(undo["args"]));
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  EXPECT_EQ(read_file(project_ / "TASKS.md"),
            "## Done\n- [x] Old\n\n## To do\n- [ ] First\n\n## Later\n");
  ASSERT_EQ(log_lines().size(), 2u);
  // Undo appends a second record pointing at the first one's id; the first record stays in the
  // log.
  EXPECT_EQ(log_lines()[1]["undone"], logged[0]["id"]);
  // The line is already gone, so repeating the undo is refused and the log stays at two records.
  EXPECT_EQ(error_of(call("session_task_undo", json::dump_compact(undo["args"]))), "task_changed");
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(SessionCommands, UndoTakesTheLastEqualLineAndRefusesAnEditedOne) {
  // The last task carries trailing spaces and the column is asked for as "to do", yet both still
  // match. Had the first equal line been taken instead, Other would now lead the list and the
  // trailing spaces would remain.
  write_file(project_ / "TASKS.md", "## To do\n- [ ] Same\n- [ ] Other\n- [ ] Same  \n");
  json::Value undo{{"cwd", project_.string()}, {"column", "to do"}, {"line", "- [ ] Same"}};
  ASSERT_TRUE(call("session_task_undo", json::dump_compact(undo)).ok);
  EXPECT_EQ(read_file(project_ / "TASKS.md"), "## To do\n- [ ] Same\n- [ ] Other\n");
  // A line that differs from the board is never matched approximately; the file must stay as it
  // was.
  undo["line"] = "- [ ] Other edited";
  EXPECT_EQ(error_of(call("session_task_undo", json::dump_compact(undo))), "task_changed");
  EXPECT_EQ(read_file(project_ / "TASKS.md"), "## To do\n- [ ] Same\n- [ ] Other\n");
}

TEST_F(SessionCommands, ErrorsLeaveBoardAndLogAlone) {
  const fs::path bare = make_project(workspace(), "Bare");
  struct Case {
    std::string cwd;
    std::string text;
    std::string error;
  };
  // The workspace root lies inside the workspace but belongs to no project, so it gets the same
  // error as a folder outside or a missing one. A text holding nothing but a checkbox marker
  // counts as empty.
  const Case cases[] = {
      {bare.string(), "x", "no_tasks_file"},
      {dir().string(), "x", "session_outside_project"},
      {(workspace() / "missing").string(), "x", "session_outside_project"},
      {workspace().string(), "x", "session_outside_project"},
      {project_.string(), " - [ ] ", "empty_task"},
  };
  for (const Case& c : cases) {
    json::Value v{{"cwd", c.cwd}, {"text", c.text}};
    EXPECT_EQ(error_of(call("session_task_add", json::dump_compact(v))), c.error) << c.cwd;
  }
  // A task under a top-level title, with no column heading, gives the add nowhere to go.
  write_file(project_ / "TASKS.md", "# Tasks\n- [ ] no columns\n");
  EXPECT_EQ(error_of(call("session_task_add", args("x"))), "no_open_column");
  EXPECT_EQ(read_file(project_ / "TASKS.md"), "# Tasks\n- [ ] no columns\n");
  // None of the refusals above may write a record, so the log file was never even created.
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(SessionCommands, BoardEditsWaitForTheProjectLock) {
  ProjectLocks& locks = *app().context().states.find<ProjectLocks>();
  // This must be the very mutex the commands use. It is asked for with the project root while the
  // add below starts from src, so the command has to resolve to the same project before locking.
  const std::shared_ptr<std::mutex> lock = project_lock(locks, project_);
  std::unique_lock held(*lock);
  auto add = std::async(std::launch::async, [&] { return call("session_task_add", args("Wait")); });
  json::Value move{{"path", project_.string()},
                   {"fromColumn", "To do"},
                   {"fromIndex", 0},
                   {"toColumn", "Later"},
                   {"toIndex", 0}};
  auto moved =
      std::async(std::launch::async, [&] { return call("move_task", json::dump_compact(move)); });
  // These checks are not fatal on purpose. An early return would destroy the futures before the
  // held lock, and a future from std::async waits for its task in its destructor, so the test
  // would hang.
  EXPECT_EQ(add.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(moved.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(read_file(project_ / "TASKS.md").find("Wait"), std::string::npos);
  held.unlock();
  EXPECT_TRUE(add.get().ok);
  EXPECT_TRUE(moved.get().ok);
  // Either edit may go first: the new task is appended, so index 0 of To do is First in both
  // orders. If the two did not take turns, one could write back an old board and lose the new
  // task.
  EXPECT_NE(read_file(project_ / "TASKS.md").find("- [ ] Wait"), std::string::npos);
}

TEST_F(SessionCommands, ContextAnswersForNullCwdAndChecksTheId) {
  const Answer got = call("session_context", R"({"sessionId":"abc-123","cwd":null})");
  ASSERT_TRUE(got.ok);
  // The whole text is compared, so key order and defaults are fixed too. An unknown session is
  // still a successful answer, with located false.
  EXPECT_EQ(got.json,
            R"({"located":false,"catching_up":false,"org_cards":[],"knowledge":[],)"
            R"("candidates":[],"curation_on":false,"digest_hour":18,"digest_every_hours":null,)"
            R"("tasks":[],"tasks_file":false})");
  // Empty ids, dots, slashes and underscores are refused, while letters, digits and a hyphen
  // passed in "abc-123" above.
  for (const char* id : {"", "a.b", "a/b", "a_b"}) {
    json::Value v{{"sessionId", id}};
    EXPECT_EQ(error_of(call("session_context", json::dump_compact(v))), "bad_session_id") << id;
  }
  // The length limit is inclusive: 128 characters pass and 129 do not.
  json::Value longest{{"sessionId", std::string(128, 'a')}};
  EXPECT_TRUE(call("session_context", json::dump_compact(longest)).ok);
  longest["sessionId"] = std::string(129, 'a');
  EXPECT_EQ(error_of(call("session_context", json::dump_compact(longest))), "bad_session_id");
}

TEST_F(SessionCommands, ContextOfATranscriptWithTheProjectBoard) {
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.digest_interval_hours = 12;
                return true;
              }).ok());
  write_file(home() / ".claude" / "projects" / "-ws" / "s-1.jsonl",
             R"({"message":{"content":[{"type":"tool_use","id":"t","name":"TodoWrite",)"
             R"("input":{"todos":[{"content":"first"},{"content":"New one"}]}}]}})"
             "\n");
  write_file(project_ / "_project.md", "---\ntitle: Alpha\ncuration: on\n---\n");
  DigestProposal proposal;
  proposal.id = "p1";
  proposal.project = "Alpha";
  proposal.date = "d1";
  // The creation time comes from the app's own clock, so the proposal is new by the same clock the
  // command works with.
  proposal.created_secs = *app().context().clock.unix_secs();
  Fact fact;
  fact.statement = "The cache lives in build/.";
  // The fact names this session, which ties the pending proposal to the context being asked for.
  fact.sid = "s-1";
  proposal.reply.facts = {fact};
  ASSERT_TRUE(save_digest_proposal(pending_digest_dir(workspace()) / "p1.json", proposal).ok());

  json::Value v{{"sessionId", "s-1"}, {"cwd", (project_ / "src").string()}};
  // Two calls at once both answer.
  auto a = std::async(std::launch::async,
                      [&] { return call("session_context", json::dump_compact(v)); });
  const Answer answer = call("session_context", json::dump_compact(v));
  const json::Value got = value_of(answer);
  EXPECT_TRUE(a.get().ok);
  EXPECT_EQ(got["located"], true);
  EXPECT_EQ(got["tasks_file"], true);
  EXPECT_EQ(got["digest_every_hours"], 12);
  EXPECT_EQ(got["curation_on"], true);
  ASSERT_EQ(got["candidates"].size(), 1u);
  // The review id is the proposal's id, and the decision is null because nobody has answered it
  // yet.
  EXPECT_EQ(got["candidates"][0]["review_id"], "p1");
  EXPECT_EQ(got["candidates"][0]["decision"], nullptr);
  EXPECT_NE(answer.json.find(R"("tasks":[{"text":"first","status":"pending","in_tasks":true},)"
                             R"({"text":"New one","status":"pending","in_tasks":false}])"),
            std::string::npos)
      << answer.json;
}

}  // namespace
}  // namespace mvl::test
