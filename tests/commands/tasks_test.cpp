// The task-board commands through the dispatcher.
#include <gtest/gtest.h>

#include "agent/session_tasks.h"
#include "documents/task_board.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::path_args;
using test::read_file;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, TaskCommandsReadOneBoardOrAll) {
  // A workspace folder that does not exist gives an empty list, not an error.
  use_workspace(workspace() / "missing");
  EXPECT_EQ(call("all_tasks").json, "[]");

  const fs::path ws = workspace();
  use_workspace(ws);
  make_project(ws, "Q3 plan");
  write_file(ws / "Q3 plan/TASKS.md", "## Todo\n- [ ] Write `@ola` brief\n");
  // The assignee is taken from the `@ola` mark inside the task's text, without the at sign and the
  // backticks.
  EXPECT_EQ(value_of(call(
                "read_tasks",
                path_args("path", ws / "Q3 plan/TASKS.md")))["columns"][0]["tasks"][0]["assignee"],
            "ola");
  EXPECT_EQ(value_of(call("all_tasks")).size(), 1u);
  // Both paths are refused for where they lead, not for what is there. In the second, `x/..`
  // cancels out and the next `..` climbs out of the workspace, so the path ends beside it although
  // it begins with its name.
  EXPECT_EQ(call("read_tasks", path_args("path", dir())).error_text(), "outside_workspace");
  EXPECT_EQ(call("read_tasks", path_args("path", ws / "x/../../y")).error_text(),
            "outside_workspace");
}

// Builds the arguments of move_task. The path names `_project.md` in the project folder, yet the
// board that changes is the TASKS.md beside it. Columns go by their heading text and tasks by a
// zero-based index within the column.
json::Value move_args(const fs::path& project, const char* from, int fi, const char* to, int ti) {
  json::Value v = json::Value::object();
  v["path"] = (project / "_project.md").string();
  v["fromColumn"] = from;
  v["fromIndex"] = fi;
  v["toColumn"] = to;
  v["toIndex"] = ti;
  return v;
}

// One board and one activity log run through the whole test, so each stage starts from what the
// stage before left: a move, its undo, a move made and taken back by hand, moves that log nothing,
// and refusals. The counts of log entries add up over these stages.
TEST_F(ShellTest, MoveTaskToDoneLogsAnUndoThatRestoresTheBoard) {
  const fs::path ws = workspace();
  use_workspace(ws);
  const fs::path p = make_project(ws, "Alpha");
  // The board starts with CRLF line ends, and its done column has an emoji in the heading, which
  // must still count as done and come back unchanged in the log.
  const std::string board =
      "## Next\r\n- [ ] Write brief\r\n- [ ] Other\r\n## ✅ Done\r\n- [x] Old\r\n";
  write_file(p / "TASKS.md", board);

  // Index 9 is far past the single task of the target column. It is brought down to the end, so
  // the task lands at index 1, behind `Old`, and its box is ticked on the way.
  ASSERT_TRUE(call("move_task", json::dump_compact(move_args(p, "Next", 0, "✅ Done", 9))).ok);
  // An edited board has LF line ends throughout.
  EXPECT_EQ(read_file(p / "TASKS.md"),
            "## Next\n- [ ] Other\n## ✅ Done\n- [x] Old\n- [x] Write brief\n");
  json::Value log = value_of(call("activity_list"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "task_close");
  // The detail is the heading of the column the task landed in, emoji included.
  EXPECT_EQ(log[0]["detail"], "✅ Done");
  EXPECT_EQ(log[0]["project"], "Alpha");
  EXPECT_EQ(log[0]["target"], (p / "TASKS.md").string());
  const json::Value undo = log[0]["undo"];
  EXPECT_EQ(undo["cmd"], "undo_task_move");
  // The undo records where the task really landed (1), not the index that was asked for (9). The
  // text goes without its checkbox, as the undo uses it to recognise the task.
  EXPECT_EQ(
      undo["args"],
      json::parse(
          R"({"path":")" + p.string() +
          R"(","text":"Write brief","landedColumn":"✅ Done","landedIndex":1,"backColumn":"Next","backIndex":0})")
          .value());

  // The undo exactly as the front end sends it back.
  ASSERT_TRUE(call("undo_task_move", json::dump_compact(undo["args"])).ok);
  // The task is back at index 0 with an open box. The line ends stay LF: the undo restores the
  // order and the boxes, not the bytes of the first board.
  EXPECT_EQ(read_file(p / "TASKS.md"),
            "## Next\n- [ ] Write brief\n- [ ] Other\n## ✅ Done\n- [x] Old\n");
  // The move and its undo together have raised one event.
  EXPECT_EQ(events_.count("files-changed"), 1u);
  log = value_of(call("activity_list"));
  // Undoing marks the entry with `undone_at` and keeps it, so the log does not shrink.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].contains("undone_at"));

  // Moving it back by hand closes the entry of the move instead of adding one.
  ASSERT_TRUE(call("move_task", json::dump_compact(move_args(p, "next", 0, "✅ Done", 0))).ok);
  // This takes back the move just above, which had added the second entry. The way back adds no
  // third one. The lower-case `next` of the first move also shows that column names match without
  // regard to case.
  ASSERT_TRUE(call("move_task", json::dump_compact(move_args(p, "✅ Done", 0, "Next", 0))).ok);
  log = value_of(call("activity_list"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].contains("undone_at"));

  // Within open columns, or the same place: nothing logged; the latter writes nothing.
  write_file(p / "TASKS.md", "## Next\n- [ ] A\n## Later\n## Done\n## Gotowe\n- [x] B\n");
  ASSERT_TRUE(call("move_task", json::dump_compact(move_args(p, "Next", 0, "Later", 0))).ok);
  // Both columns count as done here, so the task keeps its tick and nothing is logged.
  ASSERT_TRUE(call("move_task", json::dump_compact(move_args(p, "Gotowe", 0, "Done", 0))).ok);
  // Case and the trailing space are ignored, so both names mean `Later` and the task already
  // stands at index 0.
  ASSERT_TRUE(call("move_task", json::dump_compact(move_args(p, "LATER ", 0, "later", 0))).ok);
  EXPECT_EQ(read_file(p / "TASKS.md"), "## Next\n## Later\n- [ ] A\n## Done\n- [x] B\n## Gotowe\n");
  EXPECT_EQ(value_of(call("activity_list")).size(), 2u);

  EXPECT_EQ(call("move_task", json::dump_compact(move_args(p, "Nope", 0, "Done", 0))).error_text(),
            "task_not_found");
  // Reuses the arguments of the first undo with a text that is nowhere on the board. `Later` does
  // hold a task at this point, but it is `A`, so the undo must refuse rather than move a different
  // task.
  json::Value gone = undo["args"];
  gone["text"] = "Edited";
  gone["landedColumn"] = "Later";
  EXPECT_EQ(call("undo_task_move", json::dump_compact(gone)).error_text(), "task_gone: Edited");
  // The place is judged before the columns: the answer is about the workspace, not a missing task.
  EXPECT_EQ(call("move_task", json::dump_compact(move_args(dir(), "a", 0, "b", 0))).error_text(),
            "outside_workspace");
}

// Builds the arguments of add_task. Here the path is the project folder itself, unlike in
// move_args. The link is a JSON value so that a caller can pass nullptr and have it sent as null.
json::Value add_args(const fs::path& project, const char* column, const char* text,
                     json::Value link, bool stub) {
  json::Value v = json::Value::object();
  v["path"] = project.string();
  v["column"] = column;
  v["text"] = text;
  v["link"] = std::move(link);
  v["makeStub"] = stub;
  return v;
}

TEST_F(ShellTest, AddTaskWritesOneLineAndTheStub) {
  const fs::path ws = workspace();
  use_workspace(ws);
  const fs::path p = make_project(ws, "Alpha");
  write_file(p / "TASKS.md", "## Next\n- [ ] A\n\n## Done\n");

  // Line breaks in the text or the link would start a new line on the board, and `## X` would then
  // become a column. Each break character turns into one space, so the CRLF of the link leaves
  // two.
  ASSERT_TRUE(
      call("add_task", json::dump_compact(add_args(p, "next", "a\n## X", "b\r\n## Y", false))).ok);
  // With no link and a stub wanted, the link is made from the text: trimmed, lower case, accents
  // dropped and spaces turned into dashes, so `Zrób raport` gives `zrob-raport`.
  ASSERT_TRUE(
      call("add_task", json::dump_compact(add_args(p, "Next", "  Zrób raport ", nullptr, true)))
          .ok);
  // New tasks go behind the last task of the column and before the blank line that separates it
  // from the next heading.
  EXPECT_EQ(read_file(p / "TASKS.md"),
            "## Next\n- [ ] A\n- [ ] a ## X → [[b  ## Y]]\n"
            "- [ ] Zrób raport → [[deliverables/zrob-raport]]\n\n## Done\n");
  // Still two columns: neither pasted heading became a real one.
  EXPECT_EQ(value_of(call("read_tasks", path_args("path", p / "TASKS.md")))["columns"].size(), 2u);
  EXPECT_EQ(read_file(p / "deliverables/zrob-raport.md"),
            "---\nstatus: draft\ntype: deliverable\nmodified: \n---\n\n# Zrób raport\n");

  write_file(p / "deliverables/zrob-raport.md", "mine");
  // The stub file exists already and must keep its content. The link still points to it, and the
  // `x` passed as link gives way because a stub was asked for.
  ASSERT_TRUE(
      call("add_task", json::dump_compact(add_args(p, "Done", "Zrób raport", "x", true))).ok);
  EXPECT_EQ(read_file(p / "deliverables/zrob-raport.md"), "mine");
  EXPECT_TRUE(read_file(p / "TASKS.md")
                  .ends_with("## Done\n- [ ] Zrób raport → [[deliverables/zrob-raport]]\n"));

  // An unknown column is an error that names it; the column is not created.
  EXPECT_EQ(call("add_task", json::dump_compact(add_args(p, "Later", "New one", nullptr, true)))
                .error_text(),
            "Nie znaleziono kolumny 'Later'");
  // Checked before the first write: no stub for a task that was not added.
  EXPECT_FALSE(fs::exists(p / "deliverables/new-one.md"));
  EXPECT_EQ(events_.count("files-changed"), 0u);
}

// Every control character and line separator of a task text becomes a
// space: escape sequences, DEL and the Unicode line ends never reach the
// board; a text of nothing else is no task.
TEST_F(ShellTest, TaskTextsLoseControlCharacters) {
  const fs::path ws = workspace();
  use_workspace(ws);
  const fs::path p = make_project(ws, "Alpha");
  write_file(p / "TASKS.md", "## Next\n");
  // Some literals are split because a hex escape takes in every hex digit that follows: `\x7fb`
  // would be read as one escape. The multi-byte entries are single characters in UTF-8, so each
  // must leave one space, not one per byte. The last entry has two control characters and leaves
  // two.
  const char* texts[] = {"a\x1b[2Jb",
                         "a\x7f"
                         "b",
                         "a\xc2\x85"
                         "b",
                         "a\xc2\x9b"
                         "b",
                         "a\xe2\x80\xa8"
                         "b",
                         "a\xe2\x80\xa9"
                         "b",
                         "a\x01\x1f"
                         "b"};
  std::string expected = "## Next\n";
  for (const char* text : texts) {
    Answer added = call("add_task", json::dump_compact(add_args(p, "Next", text, nullptr, false)));
    EXPECT_TRUE(added.ok) << added.json;
  }
  const std::string board = read_file(p / "TASKS.md");
  EXPECT_EQ(
      board,
      "## Next\n- [ ] a [2Jb\n- [ ] a b\n- [ ] a b\n- [ ] a b\n- [ ] a b\n- [ ] a b\n- [ ] a  b\n");
  // All of these are blank once cleaned and trimmed, so they are refused and the board keeps its
  // bytes.
  for (const char* empty : {"", "  ", "\x1b\x7f", "\xe2\x80\xa8\xc2\x85\t"}) {
    EXPECT_EQ(call("add_task", json::dump_compact(add_args(p, "Next", empty, nullptr, false)))
                  .error_text(),
              "empty_task");
  }
  EXPECT_EQ(read_file(p / "TASKS.md"), board);
  // The session tasks' own cleaning does the same.
  EXPECT_EQ(clean_task_text("fix\x1b[0m it\xe2\x80\xa8now"), "fix [0m it now");
}

// Calls the board functions directly with a workspace and a project name, without the dispatcher.
// The slots returned by the close are what the reopen needs, so the two are tested as a pair.
TEST_F(ShellTest, SuggestedTaskEditsOfABoard) {
  const fs::path ws = workspace();
  const fs::path p = make_project(ws, "Alpha");
  // The done column comes first on purpose: code that simply took the first column as the open one
  // would fail below.
  write_file(p / "TASKS.md", "## Done\n- [x] Shipped\n## Next\n- [ ] Write brief\n- [ ] Other\n");

  // Spaces around the text do not matter, a task in an open column is not done, and an unknown
  // project answers false instead of failing.
  EXPECT_TRUE(task_already_done(ws, "Alpha", " Shipped "));
  EXPECT_FALSE(task_already_done(ws, "Alpha", "Write brief"));
  EXPECT_FALSE(task_already_done(ws, "Nope", "Shipped"));

  const TaskSlots slots = close_suggested_task(ws, "Alpha", "Write brief").value();
  EXPECT_EQ(slots.from.column, "Next");
  EXPECT_EQ(slots.to.column, "Done");
  EXPECT_EQ(slots.to.index, 1u);
  EXPECT_EQ(read_file(p / "TASKS.md"),
            "## Done\n- [x] Shipped\n- [x] Write brief\n## Next\n- [ ] Other\n");
  // The task now stands in the done column, where a close does not look for it, so a second close
  // fails.
  EXPECT_EQ(close_suggested_task(ws, "Alpha", "Write brief").error(), "task_missing: Write brief");

  ASSERT_TRUE(reopen_suggested_task(ws, "Alpha", "Write brief", slots.from, slots.to).ok());
  const std::string reopened = "## Done\n- [x] Shipped\n## Next\n- [ ] Write brief\n- [ ] Other\n";
  EXPECT_EQ(read_file(p / "TASKS.md"), reopened);
  // Moved back by hand already: success without a write.
  ASSERT_TRUE(reopen_suggested_task(ws, "Alpha", "Write brief", slots.from, slots.to).ok());
  EXPECT_EQ(read_file(p / "TASKS.md"), reopened);

  // A checkbox at the front is dropped and each run of white space, line breaks included, becomes
  // one space before the line is built again with a fresh checkbox.
  const auto added = add_suggested_task(ws, "Alpha", "- [ ] Call\n the   printer").value();
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->column, "Next");
  EXPECT_EQ(added->line, "- [ ] Call the printer");
  // A task that is already on the board is no failure: the result is ok and holds an empty
  // optional.
  EXPECT_FALSE(add_suggested_task(ws, "Alpha", "Call the printer").value().has_value());
  EXPECT_EQ(add_suggested_task(ws, "Alpha", " - [ ] ").error(), "empty_task");
  EXPECT_EQ(add_suggested_task(ws, "Nope", "x").error(), "no_tasks_file");
  // With only a done column left there is nowhere to put an open task.
  write_file(p / "TASKS.md", "## Done\n");
  EXPECT_EQ(add_suggested_task(ws, "Alpha", "x").error(), "no_open_column");
}

// The kind of a failure survives the layers between the file read and the
// review's plain functions, which the review tells apart by it.
TEST_F(ShellTest, SuggestedTaskFailuresKeepTheirKind) {
  const fs::path ws = workspace();
  const fs::path p = make_project(ws, "Alpha");
  make_project(ws, "Bare");  // no TASKS.md
  write_file(p / "TASKS.md", "## Done\n- [x] Shipped\n");
  struct Case {
    const char* what;
    Status status;
    const char* text;
    ErrorCode code;
  };
  // The calls return results of different value types. This reduces each to a Status and passes
  // the whole error record on, so the code is kept along with the text.
  const auto status_of = [](const auto& result) {
    return result.ok() ? ok_status() : Status(result.error_record());
  };
  // The first two cases share a code but not a text: the close passes on the system's message
  // while the add uses its own word. A caller that compared texts would take them for different
  // kinds.
  const Case cases[] = {
      {"close, no board", status_of(close_suggested_task(ws, "Bare", "x")),
       "No such file or directory (os error 2)", ErrorCode::not_found},
      {"add, no board", status_of(add_suggested_task(ws, "Bare", "x")), "no_tasks_file",
       ErrorCode::not_found},
      {"add, no open column", status_of(add_suggested_task(ws, "Alpha", "x")), "no_open_column",
       ErrorCode::no_open_column},
      {"add, project outside", status_of(add_suggested_task(ws, "../x", "x")), "outside_workspace",
       ErrorCode::outside_workspace},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.what;
    EXPECT_EQ(c.status.error(), c.text) << c.what;
    EXPECT_EQ(c.status.code(), c.code) << c.what;
  }
}

}  // namespace
}  // namespace mvl
