/*
 * Puts one task of an agent session onto a project's board and takes it off again. A caller finds
 * the board with session_tasks_file; add_session_task or remove_session_task then passes a
 * text-to-text change to edit_board_file, which gives it the current content and stores what it
 * returns. The adding rule, add_task_line, works on strings alone and touches no file. The column
 * title and line in its TaskPosition are what a later removal needs to find the task again.
 */
#include "agent/session_tasks.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "agent/session_context.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/edit.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckbox = "- [ ]";

}  // namespace

Result<fs::path> session_tasks_file(const fs::path& root, std::string_view cwd) {
  const std::optional<fs::path> project = project_for_cwd(root, fs::path(std::string(cwd)));
  if (!project) return Error{"session_outside_project"};
  fs::path board = *project / "TASKS.md";
  std::error_code ec;
  // The error_code overload also answers false when the lookup fails, so a board that cannot be
  // inspected is reported as "no_tasks_file" too.
  if (!fs::is_regular_file(board, ec)) return Error{"no_tasks_file"};
  return board;
}

std::string clean_task_text(std::string_view text) {
  std::string spaced;
  push_without_control_chars(text, spaced);
  std::string joined;
  // The board stores a task as one line, so line breaks must go: "Fix\n  login" becomes "Fix
  // login".
  for (std::string_view piece : split_whitespace(spaced)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::string_view rest = joined;
  while (rest.starts_with(kCheckbox)) rest.remove_prefix(kCheckbox.size());
  return take_chars(trim_whitespace(rest), kMaxSessionTaskChars);
}

Result<TaskLineAdded> add_task_line(std::string_view board, std::string_view text) {
  std::string task = clean_task_text(text);
  if (task.empty()) return Error{"empty_task"};
  const std::vector<TaskColumn> columns = parse_tasks(board);
  // Both sides are compared in normalised form, so "Fix  Login." is refused when the board already
  // holds "fix login".
  if (board_task_text_set(columns).count(normalize_task_text(task)) > 0) {
    return Error{"task_exists"};
  }
  // Board order decides: with a done column first and two open ones after it, the task goes to the
  // first open one.
  auto open = std::find_if(columns.begin(), columns.end(),
                           [](const TaskColumn& c) { return !is_done_column(c.title); });
  if (open == columns.end()) return Error{"no_open_column", ErrorCode::no_open_column};
  std::string line = std::string(kCheckbox) + " " + task;
  std::optional<std::string> changed = insert_task_line(board, open->title, line);
  if (!changed) return Error{"no_open_column", ErrorCode::no_open_column};
  return TaskLineAdded{std::move(*changed), std::move(task),
                       TaskPosition{open->title, std::move(line)}};
}

namespace {

// The board's read-edit-write under the project's lock across processes,
// written only when the board is unchanged since it was read (files/edit.h).
Status edit_board_file(const fs::path& root, const fs::path& board_file,
                       const std::function<Result<std::string>(const std::string&)>& change) {
  MVL_TRY(check_write_target(root, board_file));
  const fs::path project = board_file.parent_path();
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(project));
  files::EditOptions options;
  options.project = project;
  const std::string name = board_file.filename().string();
  auto checked =
      [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
    // A missing board is an error here, so an edit never creates TASKS.md.
    if (!current) return os_error(ENOENT);
    // Checked before the change runs, so a board with invalid bytes is neither parsed nor
    // rewritten.
    if (!unicode::is_valid_utf8(*current)) return Error{std::string(kInvalidUtf8StreamText)};
    MVL_ASSIGN_OR_RETURN(std::string changed, change(*current));
    return std::optional<std::string>(std::move(changed));
  };
  MVL_TRY(files::edit(held, name, checked, options));
  return ok_status();
}

}  // namespace

Result<TaskLineAdded> add_session_task(const fs::path& root, const fs::path& board_file,
                                       std::string_view text) {
  std::optional<TaskLineAdded> added;
  MVL_TRY(edit_board_file(root, board_file, [&](const std::string& board) -> Result<std::string> {
    MVL_ASSIGN_OR_RETURN(TaskLineAdded line, add_task_line(board, text));
    added = std::move(line);
    // This returns a copy, because `added` must keep the board text for the answer given after the
    // write.
    return added->board;
  }));
  return std::move(*added);
}

Status remove_session_task(const fs::path& root, const fs::path& board_file,
                           std::string_view column, std::string_view line) {
  return edit_board_file(root, board_file, [&](const std::string& board) -> Result<std::string> {
    std::optional<std::string> changed = remove_task_line(board, column, line);
    // The error leaves through the edit callback, so a board whose column or line no longer
    // matches is not replaced.
    if (!changed) return Error{"task_changed"};
    return std::move(*changed);
  });
}

}  // namespace mvl
