#pragma once
// Edits of a project's task board (`TASKS.md`) that several commands share:
// moving a task, adding one (with an optional deliverable stub), and the
// task edits of accepted status suggestions. The line syntax and the pure
// edits are workspace/tasks.h; this module reads the board, applies one
// edit and writes the whole file back through a temporary sibling and a
// rename (core/atomic_write.h), so a failed write leaves the board as it was.
//
// Every operation takes the workspace root; a project is given as its
// folder, or as its name (the folder of that name in the root). The folder
// must be the root or lie inside it ("outside_workspace"). A read error
// of the board is returned as its I/O text unless an operation says
// otherwise. None of them logs activity or emits events; the commands
// (commands/workspace/tasks.h) do.
//
// Plain functions without a lock of their own: one read-edit-write runs
// within one call. Any thread may call them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "workspace/tasks.h"

namespace mvl {

// A move that changed the board.
struct BoardMove {
  std::filesystem::path project_dir;
  std::string project;  // the folder's last component, empty when none
  std::string text;     // the moved task's text before the move
  std::string shown;    // that text as a reader sees it, its links in place
  std::size_t landed_index = 0;
};

// Moves task `move.from_index` of `move.from_column` before task
// `move.to_index` of `move.to_column` (workspace/tasks.h `move_task_line`)
// on the board of `project_dir`. None when nothing
// changed (nothing written). "task_not_found" when a column or the task is
// missing.
Result<std::optional<BoardMove>> move_task_on_board(const std::filesystem::path& root,
                                                    const std::filesystem::path& project_dir,
                                                    const TaskMove& move);

// Adds "- [ ] <text>" (with " → [[<link>]]" when there is a link) after
// the last non-blank line of the first column titled `column` (trimmed, any
// case). Text and link are made one line first: a line end in them never
// adds a line or a column to the board. With `make_stub` the link becomes
// "deliverables/<slug>" and `deliverables/<slug>.md` is created when
// missing (left untouched when present). "empty_task" when nothing but
// blanks and control characters is left of the text; "Nie znaleziono
// kolumny '<column>'" when no column matches; a stub created before stays.
Status add_task_to_board(const std::filesystem::path& root,
                         const std::filesystem::path& project_dir, std::string_view column,
                         std::string_view text, const std::optional<std::string>& link,
                         bool make_stub);

// Adds a task of an accepted suggestion to the first open column: the text
// with white space runs collapsed, leading "- [ ]" marks dropped, cut to 200
// characters. None when the same task is on the board already (nothing
// written). "no_tasks_file", "empty_task", "no_open_column".
Result<std::optional<TaskPosition>> add_suggested_task(const std::filesystem::path& root,
                                                       std::string_view project,
                                                       std::string_view text);

// Where a closed suggestion's task was and where it landed.
struct TaskSlots {
  TaskSlot from;
  TaskSlot to;
};

// Ticks the one open task with this text by moving it to the end of the
// first done column (workspace/tasks.h `find_task_by_text`).
Result<TaskSlots> close_suggested_task(const std::filesystem::path& root, std::string_view project,
                                       std::string_view text);

// Moves such a task back; success without writing when the task stands
// unticked in an open column already.
Status reopen_suggested_task(const std::filesystem::path& root, std::string_view project,
                             std::string_view text, const TaskSlot& back, const TaskSlot& landed);

// Whether a task with this text (trimmed) is ticked or lies in a done
// column; an unreadable board counts as empty.
bool task_already_done(const std::filesystem::path& root, std::string_view project,
                       std::string_view text);

// The deliverable stub of a task: its front matter and "# <text>".
std::string deliverable_stub(std::string_view text);

}  // namespace mvl
