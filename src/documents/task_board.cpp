/*
 * Adds, moves, closes and reopens tasks in a project's `TASKS.md`. Changes to the board go through
 * edit_board, which hands the current text to a callback and writes back what that returns;
 * callbacks that also report a result reset it first, since they can run again. Moves work on
 * columns and task indexes, while the functions for suggested tasks know only a text: closing and
 * reopening read the board, translate the text into a move and pass it on. Each editing function
 * checks the project folder against the root before it touches the board.
 */
#include "documents/task_board.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/limits.h"
#include "core/text.h"
#include "core/unicode.h"
#include "documents/comments.h"
#include "files/edit.h"
#include "files/root.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Counted in characters, after the clean-up in suggested_task_text. Duplicates are compared in
// that shortened form, so two texts that differ only beyond this length count as the same task.
constexpr std::size_t kSuggestedTaskChars = 200;

// The root itself is accepted as a project, hence the separate same_path test beside
// is_within_root.
Status check_project(const fs::path& root, const fs::path& dir) {
  if (!same_path(root, dir) && !is_within_root(root, dir))
    return Error{"outside_workspace", ErrorCode::outside_workspace};
  return ok_status();
}

// A file of the project folder (no link itself), read and written beneath
// it: a board or stub that links out of the project is refused.
Result<std::string> read_project_file(const fs::path& dir, std::string_view rel) {
  MVL_ASSIGN_OR_RETURN(const files::Root project, files::Root::open_unlinked(dir));
  return project.read_text(rel, kMaxTaskBoardBytes);
}

// `make_parents` is for stubs, whose `deliverables` folder may not exist yet.
Status write_project_file(const fs::path& dir, std::string_view rel, std::string_view text,
                          bool make_parents = false) {
  MVL_ASSIGN_OR_RETURN(const files::Root project, files::Root::open_unlinked(dir));
  return project.write(rel, text, {.make_parents = make_parents});
}

// One read-edit-write of the project's board: under the project's lock
// across processes, written only when the board is still as it was read,
// else read and edited again (files/edit.h), so the edit of another
// process or of an agent that changed the file meanwhile is never lost.
// `change` may run more than once; none leaves the board as it is. A
// missing board is the read error.
using BoardChange = std::function<Result<std::optional<std::string>>(const std::string&)>;

Status edit_board(const fs::path& dir, const BoardChange& change) {
  MVL_ASSIGN_OR_RETURN(const files::Root project, files::Root::open_unlinked(dir));
  files::EditOptions options;
  options.project = dir;
  options.max_bytes = kMaxTaskBoardBytes;
  // Wraps `change` so that it sees only a board that exists and is valid UTF-8. Refusing a missing
  // one here also keeps an edit from creating a board.
  auto checked =
      [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
    if (!current) return os_error(ENOENT);
    if (!unicode::is_valid_utf8(*current)) return Error{std::string(kInvalidUtf8StreamText)};
    return change(*current);
  };
  MVL_TRY(files::edit(project, "TASKS.md", checked, options));
  return ok_status();
}

// Titles are matched by this key, so " To Do " and "to do" name the same column.
std::string column_key(std::string_view title) { return unicode::to_lower(trim_whitespace(title)); }

// Indented tasks count, but the space after the box is required: "- [ ]" alone is no task line.
// The indexes used in board_move_report count these lines only, skipping blank lines and notes
// between them.
bool is_task_line(std::string_view line) {
  const std::string_view stripped = trim_start_whitespace(line);
  return stripped.starts_with("- [ ] ") || stripped.starts_with("- [x] ") ||
         stripped.starts_with("- [X] ");
}

// The task lines of the first section titled `title` (trimmed, any case);
// none when there is no such section.
std::optional<std::vector<std::string_view>> section_tasks(const std::vector<TextLine>& lines,
                                                           std::string_view title) {
  // The returned views own no text, so `lines` and the text it was split from must outlive them.
  const std::optional<ColumnSection> section = find_column_section(lines, column_key(title));
  if (!section) return std::nullopt;
  std::vector<std::string_view> tasks;
  for (std::size_t i = section->heading + 1; i < section->end; ++i) {
    if (is_task_line(lines[i].content)) tasks.push_back(lines[i].content);
  }
  return tasks;
}

// The text on one line: every control character (line ends among them)
// becomes a space.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  push_without_control_chars(text, out);
  return out;
}

// The normalised form of a suggested task text.
std::string suggested_task_text(std::string_view text) {
  // Control characters become spaces first, so that the split below also joins words from separate
  // lines. "- [ ] - [ ] Call\nAnna" ends as "Call Anna": line end replaced, spaces collapsed, both
  // leading boxes removed. A ticked box is kept as text.
  const std::string one_line = without_line_breaks(text);
  std::string collapsed;
  for (std::string_view word : split_whitespace(one_line)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  std::string_view rest = collapsed;
  while (rest.starts_with("- [ ]")) rest = trim_start_whitespace(rest.substr(5));
  return take_chars(rest, kSuggestedTaskChars);
}

// What a move reports: the moved task's text and where it landed.
BoardMove board_move_report(const fs::path& project_dir, const std::string& old_text,
                            const TaskMove& move) {
  BoardMove report;
  report.project_dir = project_dir;
  // A path with a trailing slash has an empty file name: for "/w/alpha/" the name comes from the
  // parent path, "/w/alpha", as "alpha".
  report.project = unicode::lossy_utf8(project_dir.lexically_normal().filename().string());
  if (report.project.empty()) {
    report.project =
        unicode::lossy_utf8(project_dir.lexically_normal().parent_path().filename().string());
  }
  // Only the moved line is parsed: a long board costs one split.
  const std::vector<TextLine> lines = split_text_lines(old_text);
  if (const auto from = section_tasks(lines, move.from_column)) {
    if (move.from_index < from->size()) {
      // The made-up heading gives the parser a column to put the single task line in; its title is
      // never used.
      const std::vector<TaskColumn> one =
          parse_tasks("## t\n" + std::string((*from)[move.from_index]));
      if (!one.empty() && !one.front().tasks.empty()) {
        report.text = one.front().tasks.front().text;
        report.shown = one.front().tasks.front().shown;
      }
    }
  }
  if (const auto to = section_tasks(lines, move.to_column)) {
    // An index past the end means the end: a move to index 10 of another column that holds 3 tasks
    // is reported as landing at 3.
    report.landed_index = std::min(move.to_index, to->size());
  }
  return report;
}

}  // namespace

// The text becomes the heading as it stands apart from the trim, so callers pass a single line.
// `modified` is left empty.
std::string deliverable_stub(std::string_view text) {
  return "---\nstatus: draft\ntype: deliverable\nmodified: \n---\n\n# " +
         std::string(trim_whitespace(text)) + "\n";
}

Result<std::optional<BoardMove>> move_task_on_board(const fs::path& root,
                                                    const fs::path& project_dir,
                                                    const TaskMove& move) {
  MVL_TRY(check_project(root, project_dir));
  std::optional<BoardMove> moved;
  MVL_TRY(edit_board(
      project_dir, [&](const std::string& old_text) -> Result<std::optional<std::string>> {
        // Clears the report of an earlier attempt; if the board changed and this run finds nothing
        // to move, the old report would otherwise be returned.
        moved.reset();
        std::optional<std::string> new_text = move_task_line(
            old_text, move.from_column, move.from_index, move.to_column, move.to_index);
        if (!new_text) return Error{"task_not_found"};
        // No text means no write, and `moved` stays empty, so the caller can tell a move that
        // changed nothing from a real one.
        if (*new_text == old_text) return std::optional<std::string>();
        moved = board_move_report(project_dir, old_text, move);
        return new_text;
      }));
  return moved;
}

Status add_task_to_board(const fs::path& root, const fs::path& project_dir, std::string_view column,
                         std::string_view text, const std::optional<std::string>& link,
                         bool make_stub) {
  MVL_TRY(check_project(root, project_dir));
  // The board is read (and refused when missing) before a stub is made.
  MVL_ASSIGN_OR_RETURN(const std::string current, read_project_file(project_dir, "TASKS.md"));
  // Line ends have to go before the text joins the board, or the rest of it would become lines of
  // its own. Trimming comes second because the replaced characters can leave spaces at the ends.
  const std::string task_text(trim_whitespace(without_line_breaks(text)));
  if (task_text.empty()) return Error{"empty_task"};
  std::optional<std::string> target =
      link ? std::optional<std::string>(without_line_breaks(*link)) : std::nullopt;
  const std::string slug = make_stub ? file_slug(task_text) : std::string();
  // A stub takes precedence over a `link` that was passed in.
  if (make_stub) target = "deliverables/" + slug;
  std::string line = "- [ ] " + task_text;
  if (target) line += " → [[" + *target + "]]";
  // A board the task would carry past its bound is refused before the stub
  // is made (the line and a line end on top of the board).
  const std::uint64_t grown = current.size() + line.size() + 2;
  // Sizes are in bytes and reaching the bound exactly is allowed. For "Call Anna" without a link
  // the line has 15 bytes, so the board is taken to grow by 17.
  if (grown > kMaxTaskBoardBytes) return Error{text_too_large_error(grown, kMaxTaskBoardBytes)};
  // Nor is a stub made for a column the board lacks.
  if (make_stub && !insert_task_line(current, column, line))
    return Error{"Nie znaleziono kolumny '" + std::string(column) + "'"};
  if (make_stub) {
    const fs::path stub = project_dir / "deliverables" / (slug + ".md");
    std::error_code ec;
    // An existing file is kept and simply linked, so tasks with the same slug share one document.
    // A link with a missing target also counts as existing.
    if (!fs::exists(fs::symlink_status(stub, ec))) {
      MVL_TRY(write_project_file(project_dir, "deliverables/" + slug + ".md",
                                 deliverable_stub(task_text), true));
    }
  }

  // The line is inserted afresh into the board as edit_board reads it, not into `current`, which
  // may be outdated by now. For the same reason the column is looked up again.
  return edit_board(project_dir,
                    [&](const std::string& board) -> Result<std::optional<std::string>> {
                      std::optional<std::string> changed = insert_task_line(board, column, line);
                      if (!changed)
                        return Error{"Nie znaleziono kolumny '" + std::string(column) + "'"};
                      return changed;
                    });
}

Result<std::optional<TaskPosition>> add_suggested_task(const fs::path& root,
                                                       std::string_view project,
                                                       std::string_view text) {
  const fs::path dir = root / std::string(project);
  MVL_TRY(check_project(root, dir));
  // Any failure to read the board, not just a missing file, is reported as "no_tasks_file". The
  // text is not kept, because the edit below reads the board itself.
  if (Result<std::string> board = read_project_file(dir, "TASKS.md"); !board.ok())
    return board.error_record().reworded("no_tasks_file");
  const std::string task = suggested_task_text(text);
  if (task.empty()) return Error{"empty_task"};
  const std::string line = "- [ ] " + task;
  std::optional<TaskPosition> added;
  Status edited =
      edit_board(dir, [&](const std::string& board) -> Result<std::optional<std::string>> {
        added.reset();
        const std::vector<TaskColumn> columns = parse_tasks(board);
        for (const TaskColumn& c : columns) {
          for (const TaskItem& item : c.tasks) {
            // Done columns are searched too, so a finished task is not suggested again. Both sides
            // are normalised, which makes "Call  Anna" on the board equal to "Call Anna". A match
            // writes nothing and the function returns an empty position.
            if (suggested_task_text(item.text) == task) return std::optional<std::string>();
          }
        }
        // The first column not counted as done, in board order, receives the task.
        auto open = std::find_if(columns.begin(), columns.end(),
                                 [](const TaskColumn& c) { return !is_done_column(c.title); });
        if (open == columns.end()) return Error{"no_open_column", ErrorCode::no_open_column};
        std::optional<std::string> changed = insert_task_line(board, open->title, line);
        if (!changed) return Error{"no_open_column", ErrorCode::no_open_column};
        added = TaskPosition{open->title, line};
        return changed;
      });
  if (!edited.ok()) {
    // The board can vanish between the check above and the edit, so the same error name is given
    // here.
    if (edited.code() == ErrorCode::not_found)
      return edited.error_record().reworded("no_tasks_file");
    return std::move(edited).take_error();
  }
  return added;
}

Result<TaskSlots> close_suggested_task(const fs::path& root, std::string_view project,
                                       std::string_view text) {
  const fs::path dir = root / std::string(project);
  MVL_TRY(check_project(root, dir));
  MVL_ASSIGN_OR_RETURN(const std::string board, read_project_file(dir, "TASKS.md"));
  // The text is resolved to a column and index here because move_task_on_board takes no text.
  MVL_ASSIGN_OR_RETURN(const TaskMove move, find_task_by_text(parse_tasks(board), text));
  MVL_TRY(move_task_on_board(root, dir, move));
  // The first slot is where the task was and the second where the move sends it;
  // reopen_suggested_task needs both, as `back` and `landed`.
  return TaskSlots{TaskSlot{move.from_column, move.from_index},
                   TaskSlot{move.to_column, move.to_index}};
}

Status reopen_suggested_task(const fs::path& root, std::string_view project, std::string_view text,
                             const TaskSlot& back, const TaskSlot& landed) {
  const fs::path dir = root / std::string(project);
  MVL_TRY(check_project(root, dir));
  MVL_ASSIGN_OR_RETURN(const std::string board, read_project_file(dir, "TASKS.md"));
  const std::vector<TaskColumn> columns = parse_tasks(board);
  // The slots go in the opposite order to this function's own parameters, and since both are
  // TaskSlot the compiler would not notice a swap.
  Result<TaskMove> move = locate_suggested_task(columns, text, landed, back);
  // When no move is found, an unticked task with exactly this text in an open column means it is
  // already reopened, so repeating the call succeeds. Otherwise the search's own error is
  // returned.
  if (!move.ok()) {
    const std::string wanted(trim_whitespace(text));
    for (const TaskColumn& c : columns) {
      if (is_done_column(c.title)) continue;
      for (const TaskItem& item : c.tasks) {
        if (!item.done && item.text == wanted) return ok_status();
      }
    }
    return std::move(move).take_error();
  }
  MVL_TRY(move_task_on_board(root, dir, move.value()));
  return ok_status();
}

// A board that cannot be read gives false, the same answer as a task that is absent or still open.
bool task_already_done(const fs::path& root, std::string_view project, std::string_view text) {
  Result<std::string> board = read_project_file(root / std::string(project), "TASKS.md");
  if (!board.ok()) return false;
  const std::string wanted(trim_whitespace(text));
  for (const TaskColumn& c : parse_tasks(board.value())) {
    const bool done_column = is_done_column(c.title);
    for (const TaskItem& item : c.tasks) {
      // Either sign is enough: a ticked box in an open column, or an unticked task in a done
      // column. The text must match exactly once `text` is trimmed; the looser form of
      // suggested_task_text is not used.
      if (item.text == wanted && (item.done || done_column)) return true;
    }
  }
  return false;
}

}  // namespace mvl
