#pragma once
// Session tasks: copying an open to-do or task of a running agent session
// (agent/session_context.h) onto the task board (`TASKS.md`) of the project
// that holds the agent tab's working folder, and taking it back.
//
// `add_task_line` is the edit rule: the text made one line with single
// spaces, leading "- [ ]" marks dropped, cut to 200 characters; a task of
// the same comparison form (`normalize_task_text`) anywhere on the board,
// done columns included, refuses it; it goes as "- [ ] <text>" after the
// last non-blank line of the first column that is not a done column. The
// digest's accepted task suggestions use the same rule.
//
// The board functions read the file, apply one edit and write it back whole
// through a temporary sibling and a rename, so a failure leaves the board as
// it was. They take no lock: the commands hold the project's lock
// (documents/project_lock.h) around them and log the activity.
//
// Errors (texts that reach the front end): "session_outside_project",
// "no_tasks_file", "empty_task", "task_exists", "no_open_column",
// "task_changed", "outside_workspace", and I/O error texts.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "workspace/tasks.h"

namespace mvl {

inline constexpr std::size_t kMaxSessionTaskChars = 200;

// `TASKS.md` of the project of `cwd` ("session_outside_project" when the
// folder is in no project of the root, "no_tasks_file" when the project has
// no regular `TASKS.md`).
Result<std::filesystem::path> session_tasks_file(const std::filesystem::path& root,
                                                 std::string_view cwd);

// The cleaned task text ("" when nothing is left).
std::string clean_task_text(std::string_view text);

struct TaskLineAdded {
  std::string board;  // the new text of the file
  std::string text;   // the cleaned task text
  TaskPosition position;
};
// The board with the task added; "empty_task", "task_exists",
// "no_open_column".
Result<TaskLineAdded> add_task_line(std::string_view board, std::string_view text);

// Adds the task to the board file; answers what `add_task_line` answered.
Result<TaskLineAdded> add_session_task(const std::filesystem::path& root,
                                       const std::filesystem::path& board_file,
                                       std::string_view text);

// Removes the last line of the column equal to `line` (trailing white space
// ignored); "task_changed" when the column or the line is gone.
Status remove_session_task(const std::filesystem::path& root,
                           const std::filesystem::path& board_file, std::string_view column,
                           std::string_view line);

}  // namespace mvl
