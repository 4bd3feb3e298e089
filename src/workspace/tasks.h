#pragma once
// The task board of a project: its `TASKS.md`.
//
// File format. The file is read line by line (lines end at LF; a CR before
// the LF is not part of the line).
//  - A heading line is, after leading white space, "## " and a title (the
//    rest, trimmed). It opens a column. "###", "#" and "##" without the space
//    open nothing. Two columns may share a title.
//  - A task line is, after leading white space, "- [ ] " (open), "- [x] " or
//    "- [X] " (done) and a rest; at least 6 bytes. Indented lines are tasks
//    of the same column. Task lines above the first heading are ignored.
//  - In the rest, the code spans (pieces between backticks; an unclosed
//    backtick runs to the end of the line) carry attributes: "@" assignee,
//    "!!" priority, "due:" due date, "#" a tag. "[[target]]" anywhere is a
//    link. The text is the rest without code spans, links and arrows
//    ("→", "->"), its words joined by single spaces.
//  - Every other line is ignored by the parser and kept by the edits.
//
// Edits (`insert_task_line`, `move_task_line`, `remove_task_line`) change the
// lines they are about and nothing else: every other line keeps its bytes,
// and the lines are joined with LF alone (a board with CR LF line ends comes
// back with LF ones); the file keeps or lacks its final line end as before.
// They answer none when a column or task is missing; callers turn that into
// their own errors.
//
// Lookups turn a task text and a remembered position into a `TaskMove`, or
// fail with one of these texts, which reach the front end unchanged:
// "no_done_column", "task_ambiguous: {text}", "task_missing: {text}",
// "column_missing: {column}", "task_gone: {text}", "no_open_column".
//
// Everything but `collect_all_tasks` is a pure function. Reading and writing
// the file and holding the project's lock around a read-edit-write are the
// callers' business. All functions may run on any thread.

#include "core/json_record.h"
#include "core/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// One task line.
struct TaskItem {
  bool done = false;
  std::string text;
  std::optional<std::string> assignee;
  std::vector<std::string> tags;
  std::optional<std::string> priority;
  std::optional<std::string> due;
  std::vector<std::string> links;
  // The text as a reader sees it: like `text`, but a wiki link inside the
  // sentence stays in place ("fix the chart in [[deliverables/report]]");
  // only a link after an arrow, the task's attachment, drops out. `text`
  // stays the task's identity for lookups and undo records.
  std::string shown;

  bool operator==(const TaskItem&) const = default;
};

struct TaskColumn {
  std::string title;
  std::vector<TaskItem> tasks;

  bool operator==(const TaskColumn&) const = default;
};

struct TaskBoard {
  std::vector<TaskColumn> columns;

  bool operator==(const TaskBoard&) const = default;
};

// The board of one project as found by `collect_all_tasks`.
struct ProjectTasks {
  std::string project;  // name of the folder that holds the TASKS.md
  std::string path;     // path of the TASKS.md file itself
  TaskBoard tasks;
  // Why the board could not be read ("File too large (os error 27)", ...):
  // then `tasks` has no columns, and the board is shown as failed, never as
  // empty. Left out of the JSON form when the board was read.
  std::string error;

  bool operator==(const ProjectTasks&) const = default;
};

// JSON forms. The board records reach the front end through a generic value
// (keys in byte order); `TaskPosition` is written directly.
constexpr auto json_record(TaskItem*) {
  using R = TaskItem;
  return json::record("TaskItem", json::required("done", &R::done),
                      json::required("text", &R::text), json::nullable("assignee", &R::assignee),
                      json::required("tags", &R::tags), json::nullable("priority", &R::priority),
                      json::nullable("due", &R::due), json::required("links", &R::links),
                      json::defaulted("shown", &R::shown));
}
constexpr auto json_record(TaskColumn*) {
  using R = TaskColumn;
  return json::record("TaskColumn", json::required("title", &R::title),
                      json::required("tasks", &R::tasks));
}
constexpr auto json_record(TaskBoard*) {
  return json::record("TaskBoard", json::required("columns", &TaskBoard::columns));
}
constexpr auto json_record(ProjectTasks*) {
  using R = ProjectTasks;
  return json::record("ProjectTasks", json::required("project", &R::project),
                      json::required("path", &R::path), json::required("tasks", &R::tasks),
                      json::omit_empty("error", &R::error));
}

// Where a task line was added: the column that received it and the line as
// written into the file.
struct TaskPosition {
  std::string column;
  std::string line;

  bool operator==(const TaskPosition&) const = default;
};
constexpr auto json_record(TaskPosition*) {
  return json::record("TaskPosition", json::required("column", &TaskPosition::column),
                      json::required("line", &TaskPosition::line));
}

// A remembered position: 0-based index among the tasks of a column.
struct TaskSlot {
  std::string column;
  std::size_t index = 0;
};

// The arguments of one `move_task_line`.
struct TaskMove {
  std::string from_column;
  std::size_t from_index = 0;
  std::string to_column;
  std::size_t to_index = 0;

  bool operator==(const TaskMove&) const = default;
};

// The columns of a TASKS.md, in file order.
std::vector<TaskColumn> parse_tasks(std::string_view text);

// A task's `shown` text in plain words, as a line of text shows it: each
// wiki link as its label ("[[target|label]]" as "label", "[[target]]" as
// "target"); an unclosed "[[" stays as written.
std::string task_words(std::string_view shown);

// The value of the first code span of a task's rest that begins with
// `prefix` (byte for byte), after the prefix and trimmed; none when no code
// span begins with it.
std::optional<std::string> code_span_value(std::string_view rest, std::string_view prefix);

// A done column: the title, trimmed, without its leading characters that are
// neither letters nor digits, lower-cased, is one of "done", "gotowe",
// "zrobione", "completed", "zakończone". "✅ Done" is one, "Done ✅" not.
bool is_done_column(std::string_view title);

// One line of a text with its own line end: "\n", "\r\n", or empty for a
// last line without one.
struct TextLine {
  std::string content;
  std::string eol;
};

// The lines of a text as the parser reads them, each with its line end.
std::vector<TextLine> split_text_lines(std::string_view text);

// The section of the column titled `title` (already trimmed and
// lower-cased): the index of its heading and the index just past its last
// line (before the next "## " heading, or the end). None when missing.
struct ColumnSection {
  std::size_t heading = 0;
  std::size_t end = 0;
};
std::optional<ColumnSection> find_column_section(const std::vector<TextLine>& lines,
                                                 std::string_view title);

// Joins edited lines back into a text with LF alone: a board edited once
// has LF line ends throughout, whatever it had (a CR before an LF is never
// kept). The last line ends with LF exactly when `old_text` ended with a
// line end.
std::string join_lines_keep_final_newline(const std::vector<TextLine>& lines,
                                          std::string_view old_text);

// Inserts `line` (a whole task line, checkbox included, without a line end)
// after the last non-blank line of the column's section (right under the
// heading when the section has none); its control characters and line
// separators become spaces. None when the column is missing.
std::optional<std::string> insert_task_line(std::string_view text, std::string_view column,
                                            std::string_view line);

// Moves task number `from_index` of `from_column` to stand before task
// number `to_index` of `to_column` (counted after the removal; past the end
// it goes after the section's last non-blank line). The checkbox becomes
// "[x]" when `to_column` is a done column and "[ ]" otherwise; indentation
// and rest are kept. Equal columns (trimmed, any case) and equal indices
// answer the text unchanged without any look-up. None when a column or the
// task is missing.
std::optional<std::string> move_task_line(std::string_view text, std::string_view from_column,
                                          std::size_t from_index, std::string_view to_column,
                                          std::size_t to_index);

// Removes the last line of the column's section that equals `line`, both
// without trailing white space (leading white space must match). None when
// the column or the line is missing.
std::optional<std::string> remove_task_line(std::string_view text, std::string_view column,
                                            std::string_view line);

// The move that ticks a task named by a status suggestion: the only task
// outside the done columns whose text equals `text` (trimmed), to the end of
// the first done column.
Result<TaskMove> find_task_by_text(const std::vector<TaskColumn>& columns, std::string_view text);

// The move that undoes such a suggestion: the task back from the done column
// of `done` to the open column of `back` (else the first open column).
Result<TaskMove> locate_suggested_task(const std::vector<TaskColumn>& columns,
                                       std::string_view text, const TaskSlot& done,
                                       const TaskSlot& back);

// The move that undoes a move on the board: from the column of `landed` to
// the column of `back`.
Result<TaskMove> locate_moved_task(const std::vector<TaskColumn>& columns, std::string_view text,
                                   const TaskSlot& landed, const TaskSlot& back);

// Appends the board of every TASKS.md under `folder` (the folder itself
// included, at any depth, depth first in listing order). Skips names that
// begin with ".", that are not valid UTF-8, the folders `_archive` and
// `node_modules`, archived projects and links to folders. A board that
// cannot be read (over its bound, not text, not a regular file) is listed
// with its error and no columns.
void collect_all_tasks(const std::filesystem::path& folder, std::vector<ProjectTasks>& out);

}  // namespace mvl
