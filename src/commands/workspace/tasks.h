#pragma once
// Commands over the task boards (`TASKS.md`). Guards as in commands/guards.h;
// the board edits are documents/task_board.h. A `path` of a project is its
// folder or its `_project.md`.
//
//   read_tasks(path)   sync  -> TaskBoard of that file; "outside_workspace",
//                               the read error
//   all_tasks          async -> [ProjectTasks] of every project's board, a
//                               board that cannot be read with its "error"
//                               and no columns; [] without a workspace
//   add_task(path, column, text, link?, makeStub)
//                      async -> null; "outside_workspace",
//                               "Nie znaleziono kolumny '<column>'",
//                               "text_too_large: ..." (the board would pass
//                               its bound; no stub made), I/O errors. Logs
//                               nothing, emits nothing.
//   move_task(path, fromColumn, fromIndex, toColumn, toIndex)
//                      async -> null; "outside_workspace", "task_not_found",
//                               I/O errors. A move between an open and a done
//                               column logs "task_close" / "task_reopen" with
//                               the undo undo_task_move {path, text,
//                               landedColumn, landedIndex, backColumn,
//                               backIndex}, unless it reverses such a logged
//                               move, which it closes instead. Emits nothing.
//   undo_task_move(path, text, landedColumn, landedIndex, backColumn, backIndex)
//                      async -> null; "outside_workspace",
//                               "column_missing: <column>", "task_gone: <text>",
//                               "task_not_found", I/O errors. Closes the
//                               logged entry; emits "files-changed" (null).
//
// Boards are answered as generic JSON values (keys in byte order). Each edit
// reads, changes and writes the board within one call while it holds the
// project's lock (documents/project_lock.h), which every task-board edit
// takes, so the edits wait for each other on a pool thread.

#include <cstdint>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "documents/project_lock.h"

namespace mvl {

void register_tasks_commands(CommandTable& table);

Result<json::Value> read_tasks(CommandContext& ctx, const std::string& path);
Result<json::Value> all_tasks(CommandContext& ctx);
Status add_task(CommandContext& ctx, ProjectLocks& locks, const std::string& path,
                const std::string& column, const std::string& text,
                const std::optional<std::string>& link, bool make_stub);
Status move_task(CommandContext& ctx, ProjectLocks& locks, const std::string& path,
                 const std::string& from_column, std::uint64_t from_index,
                 const std::string& to_column, std::uint64_t to_index);
Status undo_task_move(CommandContext& ctx, ProjectLocks& locks, const std::string& path,
                      const std::string& text, const std::string& landed_column,
                      std::uint64_t landed_index, const std::string& back_column,
                      std::uint64_t back_index);

}  // namespace mvl
