#include "agent/session_tasks.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "agent/session_context.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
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
  if (!fs::is_regular_file(board, ec)) return Error{"no_tasks_file"};
  return board;
}

std::string clean_task_text(std::string_view text) {
  std::string spaced;
  push_without_control_chars(text, spaced);
  std::string joined;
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
  if (board_task_text_set(columns).count(normalize_task_text(task)) > 0) {
    return Error{"task_exists"};
  }
  auto open = std::find_if(columns.begin(), columns.end(),
                           [](const TaskColumn& c) { return !is_done_column(c.title); });
  if (open == columns.end()) return Error{"no_open_column"};
  std::string line = std::string(kCheckbox) + " " + task;
  std::optional<std::string> changed = insert_task_line(board, open->title, line);
  if (!changed) return Error{"no_open_column"};
  return TaskLineAdded{std::move(*changed), std::move(task),
                       TaskPosition{open->title, std::move(line)}};
}

Result<TaskLineAdded> add_session_task(const fs::path& root, const fs::path& board_file,
                                       std::string_view text) {
  MVL_ASSIGN_OR_RETURN(const std::string board, read_file_text(board_file));
  MVL_ASSIGN_OR_RETURN(TaskLineAdded added, add_task_line(board, text));
  MVL_TRY(check_write_target(root, board_file));
  MVL_TRY(write_atomic(board_file, added.board));
  return added;
}

Status remove_session_task(const fs::path& root, const fs::path& board_file,
                           std::string_view column, std::string_view line) {
  MVL_ASSIGN_OR_RETURN(const std::string board, read_file_text(board_file));
  const std::optional<std::string> changed = remove_task_line(board, column, line);
  if (!changed) return Error{"task_changed"};
  MVL_TRY(check_write_target(root, board_file));
  return write_atomic(board_file, *changed);
}

}  // namespace mvl
