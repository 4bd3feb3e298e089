// Every command that writes a text the readers take whole refuses a text
// above the readers' bound before it writes anything: the board, the
// document, the editor's history and chat stay as they were and stay
// readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/file_read.h"
#include "core/limits.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Two columns, which the test below counts again after the refused writes.
constexpr const char* kBoard = "## To do\n- [ ] first\n\n## Done\n";

// Gives each test a project with a small board and one document, the two files the commands are
// aimed at.
class WriteBoundsTest : public test::WorkspaceShellTest {
 protected:
  // The base class must run first, as the project is made inside the workspace it sets up.
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    project_ = test::make_project(workspace(), "alpha");
    write_file(project_ / "TASKS.md", kBoard);
    write_file(project_ / "doc.md", "# Doc\n");
  }

  Answer run(std::string_view name, const json::Value& args) {
    return call(name, json::dump_compact(args));
  }

  // Every file below the project, with its bytes.
  std::vector<std::pair<std::string, std::string>> tree() const {
    // Taken before and after a command, this shows changed bytes as well as files added or
    // removed. The read has no practical bound, so large files are compared too, and the sort is
    // needed because directory iteration has no fixed order.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(project_)) {
      if (entry.is_regular_file())
        out.emplace_back(entry.path().string(),
                         read_file_text(entry.path(), UINT64_MAX).value_or("?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path project_;
};

TEST_F(WriteBoundsTest, TextsAboveTheBoundAreRefusedBeforeAnyWrite) {
  // One byte above the bound, the smallest size that must be refused.
  const std::string huge(kMaxWholeTextBytes + 1, 'x');
  struct Case {
    const char* command;
    // A function rather than a ready value, so that the project path is filled in when the case
    // runs.
    std::function<json::Value(const fs::path& project)> args;
  };
  const std::vector<Case> cases = {
      {"add_task",
       [&](const fs::path& p) {
         // Asking for a stub makes the order visible: a stub written before the size check would
         // show up as a new file.
         return json::Value{{"path", p.string()},
                            {"column", "To do"},
                            {"text", huge},
                            {"link", nullptr},
                            {"makeStub", true}};
       }},
      {"add_doc_task",
       [&](const fs::path& p) {
         return json::Value{{"file", (p / "doc.md").string()}, {"text", huge}};
       }},
      {"editor_history_record",
       [&](const fs::path& p) {
         return json::Value{{"path", (p / "doc.md").string()},
                            {"text", huge},
                            {"source", "user.save"},
                            {"label", ""},
                            {"writer", "w"}};
       }},
      {"editor_save",
       [&](const fs::path& p) {
         return json::Value{
             {"path", (p / "doc.md").string()}, {"text", huge}, {"expectedSha256", ""},
             {"source", "user.save"},           {"label", ""},  {"writer", "w"}};
       }},
      {"editor_chat_write",
       [&](const fs::path& p) {
         return json::Value{{"path", (p / "doc.md").string()}, {"content", huge}};
       }},
      {"write_local_file",
       [&](const fs::path& p) {
         return json::Value{{"path", (p / "doc.md").string()}, {"content", huge}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto before = tree();
    const Answer answer = run(c.command, c.args(project_));
    ASSERT_FALSE(answer.ok);
    // Searching backwards from position 0 matches only at the start, so this tests the prefix and
    // leaves the details after it open.
    EXPECT_EQ(answer.error_text().rfind("text_too_large: ", 0), 0u) << answer.error_text();
    EXPECT_EQ(tree(), before);
  }
  // The board is still whole and every view of it still reads it.
  const json::Value all = value_of(run("all_tasks", json::Value::object()));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].contains("error"));
  EXPECT_EQ(all[0]["tasks"]["columns"].size(), 2u);
  // A task of normal size is still accepted, so the refusals left the board usable for writing
  // too.
  EXPECT_TRUE(run("add_task", {{"path", project_.string()},
                               {"column", "To do"},
                               {"text", "second"},
                               {"link", nullptr},
                               {"makeStub", false}})
                  .ok);
}

TEST_F(WriteBoundsTest, AnEditThatWouldCarryTheBoardPastItsBoundLeavesItAsItWas) {
  // A board just below the bound: one more task line is too much.
  std::string board = "## To do\n- [ ] first\n";
  // The two lines above take 21 bytes. The filler and its line break bring the board to 39 bytes
  // below the bound. The task has 50 characters and needs 57 bytes with its checkbox and line
  // break, so the text is small enough by itself and only the resulting board is too large.
  board += std::string(kMaxTaskBoardBytes - board.size() - 40, 'y');
  board += "\n";
  write_file(project_ / "TASKS.md", board);
  // The second command is given a document instead of the project, and must run into the same
  // bound on the project's board.
  for (const char* command : {"add_task", "add_doc_task"}) {
    SCOPED_TRACE(command);
    const std::string text = "a task of some fifty characters, give or take some";
    const json::Value args =
        std::string_view(command) == "add_task"
            ? json::Value{{"path", project_.string()},
                          {"column", "To do"},
                          {"text", text},
                          {"link", nullptr},
                          {"makeStub", true}}
            : json::Value{{"file", (project_ / "doc.md").string()}, {"text", text}};
    const Answer answer = run(command, args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error_text().rfind("text_too_large: ", 0), 0u) << answer.error_text();
    EXPECT_EQ(read_file_text(project_ / "TASKS.md").value_or("").size(), board.size());
    // The refusal comes before the stub as well: not even its folder is made.
    EXPECT_FALSE(fs::exists(project_ / "deliverables"));
  }
}

TEST_F(WriteBoundsTest, ABoardThatCannotBeReadIsReportedNeverAnEmptyList) {
  // Growing the file fills it with zero bytes up to one byte past the bound.
  fs::resize_file(project_ / "TASKS.md", kMaxTaskBoardBytes + 1);
  const json::Value all = value_of(run("all_tasks", json::Value::object()));
  // The project stays in the list with its name, the error and an empty set of columns, so one bad
  // board does not fail the whole command. Reading that board by itself fails with the same text.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["project"], "alpha");
  EXPECT_EQ(all[0]["error"], "File too large (os error 27)");
  EXPECT_TRUE(all[0]["tasks"]["columns"].empty());
  EXPECT_EQ(run("read_tasks", {{"path", (project_ / "TASKS.md").string()}}).error_text(),
            "File too large (os error 27)");
}

}  // namespace
}  // namespace mvl
