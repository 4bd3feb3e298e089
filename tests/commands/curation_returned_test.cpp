// The returned-knowledge commands, called the way the front end calls them.
#include <gtest/gtest.h>

#include "curation/returned.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::read_file;
using test::write_file;

// Calls the returned-knowledge commands through the shell and checks both the JSON answers and the
// files they leave behind. The fixture sets up one project with a shared fact, its entry in the
// shared-by-me list and one returned record, so each test starts with a single item to settle. One
// test turns that item into a board task, the other takes the fact back into private knowledge.
// Both then expect an empty returned list and a record in the activity log.
class ReturnedCommandsTest : public test::WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    alpha_ = make_project(workspace(), "Alpha");
    write_file(alpha_ / "TASKS.md", "## Do zrobienia\n\n## Zrobione\n\n");
    write_file(alpha_ / "knowledge/a.md", "---\nvisibility: team\nshared_at: 9\n---\n\nFact\n");
    write_file(alpha_ / ".mervoline/shared-by-me.json", R"(["knowledge/a.md"])");
    // The reason mixes backticks, a line break and a wiki link so that the task text can show how
    // they are flattened: it ends up as "Sprawdź to x".
    ASSERT_TRUE(save_curation_returned(alpha_, {ReturnedEntry{"fact",
                                                              "knowledge/a.md",
                                                              "Sprawdź `to`\n[[x]]",
                                                              "2024-05-01",
                                                              std::string("bob"),
                                                              {},
                                                              {}}})
                    .ok());
  }
  fs::path alpha_;
};

TEST_F(ReturnedCommandsTest, ListTaskTwiceAndDismiss) {
  const json::Value list = value_of(call("list_returned"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["relPath"], "knowledge/a.md");
  EXPECT_EQ(list[0]["project_dir"], alpha_.string());
  EXPECT_EQ(list[0]["statement"], nullptr);

  const std::string args =
      R"({"project":"Alpha","kind":"fact","relPath":"knowledge/a.md","at":"2024-05-01","reason":"Sprawdź `to`\n[[x]]"})";
  ASSERT_TRUE(call("task_from_returned", args).ok);
  // The repeat must succeed even though the first call has already settled the entry.
  ASSERT_TRUE(call("task_from_returned", args).ok);
  const std::string board = read_file(alpha_ / "TASKS.md");
  const std::string task = "Popraw knowledge/a.md \u2014 kurator: Sprawdź to x";
  EXPECT_NE(board.find(task), std::string::npos) << board;
  // Equal first and last positions mean the task text occurs once, so the repeat added no second
  // line.
  EXPECT_EQ(board.find(task), board.rfind(task));
  EXPECT_TRUE(value_of(call("list_returned")).empty());
  const json::Value log = value_of(call("activity_list"));
  // Two successful calls leave one log row, because the repeat changed nothing.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "returned_task");
  EXPECT_EQ(log[0]["detail"], "Do zrobienia");

  // A climbing path, a nested path and an unknown name all get the same answer, so a project is
  // accepted by its plain name.
  for (const char* bad : {"../Alpha", "a/b", "Nope"}) {
    Answer refused = call("dismiss_returned", std::string(R"({"project":")") + bad +
                                                  R"(","kind":"f","relPath":"x","at":"1"})");
    EXPECT_EQ(refused.json, "\"unknown_project\"") << bad;
  }
  // Nothing matches this kind, path and date, yet dismissing it still succeeds.
  EXPECT_TRUE(
      call("dismiss_returned", R"({"project":"Alpha","kind":"f","relPath":"x","at":"1"})").ok);
}

TEST_F(ReturnedCommandsTest, KeepPrivateLogsItsUndo) {
  EXPECT_EQ(call("keep_returned_private", R"({"project":"Alpha","relPath":"notes/a.md"})").json,
            "\"not_fact_file\"");
  const json::Value name =
      value_of(call("keep_returned_private", R"({"project":"Alpha","relPath":"knowledge/a.md"})"));
  EXPECT_EQ(name, "a.md");
  // Going private rewrites visibility and drops shared_at, while the body stays as it was.
  EXPECT_EQ(read_file(alpha_ / ".mervoline/knowledge/a.md"),
            "---\nvisibility: private\n---\n\nFact\n");
  const json::Value entry = value_of(call("activity_list"))[0];
  EXPECT_EQ(entry["kind"], "returned_keep");
  EXPECT_EQ(entry["title"], "a");
  // The undo is stored as a command name with its arguments, enough to replay it later.
  EXPECT_EQ(entry["undo"]["cmd"], "promote_fact");
  EXPECT_EQ(entry["undo"]["args"],
            (json::Value{{"project", "Alpha"}, {"file", "a.md"}, {"asName", "a.md"}}));
  EXPECT_TRUE(value_of(call("list_returned")).empty());
}

}  // namespace
}  // namespace mvl
