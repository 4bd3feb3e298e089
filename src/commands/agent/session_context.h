#pragma once
// Commands of an agent tab's context panel (agent/session_context.h) and of
// copying the session's tasks onto the project's board
// (agent/session_tasks.h).
//
//   session_context(sessionId, cwd?)  async -> SessionContext; errors
//                                "bad_session_id", "home_missing",
//                                "thread_failed: <text>". Reads only.
//   session_task_add(cwd, text)  async -> TaskPosition {column, line};
//                                errors "session_outside_project",
//                                "no_tasks_file", "empty_task",
//                                "task_exists", "no_open_column",
//                                "outside_workspace", I/O errors. Logs
//                                "session_task" with the undo
//                                session_task_undo {cwd, column, line}.
//   session_task_undo(cwd, column, line)
//                                async -> null; errors as above and
//                                "task_changed". Closes the logged entry
//                                when its undo matches.
//
// The two board edits hold the project's lock (documents/project_lock.h)
// from reading the board until it is written, as every task-board edit
// does; they emit nothing (the file watcher sees the change).

#include <optional>
#include <string>

#include "agent/session_context.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/project_lock.h"
#include "workspace/tasks.h"

namespace mvl {

void register_session_context_commands(CommandTable& table);

Result<SessionContext> session_context_command(CommandContext& ctx, SessionScans& scans,
                                               const std::string& session_id,
                                               const std::optional<std::string>& cwd);
Result<TaskPosition> session_task_add(CommandContext& ctx, ProjectLocks& locks,
                                      const std::string& cwd, const std::string& text);
Status session_task_undo(CommandContext& ctx, ProjectLocks& locks, const std::string& cwd,
                         const std::string& column, const std::string& line);

}  // namespace mvl
