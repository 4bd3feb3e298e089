/*
 * Reads task boards and edits them under a per-project lock. A move that crosses between open and
 * done columns is logged with the arguments that would reverse it, and the undo command later
 * takes those same arguments, finds the task again and moves it back. Reading takes no lock, and
 * adding a task neither logs nor emits.
 */
#include "commands/workspace/tasks.h"

#include <mutex>
#include <vector>

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/file_read.h"
#include "documents/activity.h"
#include "documents/project_lock.h"
#include "documents/task_board.h"
#include "files/root.h"
#include "workspace/paths.h"
#include "workspace/tasks.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Serves as the undo name in logged entries and as the key for closing them, so it must equal the
// name registered below.
constexpr const char* kUndoTaskMove = "undo_task_move";

// Both the move that logs an entry and the undo that closes it build their arguments here, which
// keeps the two records alike. The keys must match the argument names under which the undo command
// is registered.
json::Value move_undo_args(const std::string& path, const std::string& text,
                           const std::string& landed_column, std::uint64_t landed_index,
                           const std::string& back_column, std::uint64_t back_index) {
  json::Value args = json::Value::object();
  args["path"] = path;
  args["text"] = text;
  args["landedColumn"] = landed_column;
  args["landedIndex"] = landed_index;
  args["backColumn"] = back_column;
  args["backIndex"] = back_index;
  return args;
}

}  // namespace

Result<json::Value> read_tasks(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const fs::path file, path_in_workspace(ctx, path));
  // Beneath the workspace: a board that links out of it is not read.
  MVL_ASSIGN_OR_RETURN(const std::string text, files::read_text(configured_root(ctx), file));
  return json::to_value(TaskBoard{parse_tasks(text)});
}

Result<json::Value> all_tasks(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  std::vector<ProjectTasks> boards;
  // When the root is not a folder the list stays empty and is answered as a success.
  if (is_folder_path(root)) collect_all_tasks(root, boards);
  return json::to_value(boards);
}

Status add_task(CommandContext& ctx, ProjectLocks& locks, const std::string& path,
                const std::string& column, const std::string& text,
                const std::optional<std::string>& link, bool make_stub) {
  const fs::path dir = project_dir_of(path);
  // The shared pointer is declared before the guard, so the mutex is unlocked before this
  // reference to it is dropped.
  const std::shared_ptr<std::mutex> lock = project_lock(locks, dir);
  std::lock_guard hold(*lock);
  return add_task_to_board(configured_root(ctx), dir, column, text, link, make_stub);
}

Status move_task(CommandContext& ctx, ProjectLocks& locks, const std::string& path,
                 const std::string& from_column, std::uint64_t from_index,
                 const std::string& to_column, std::uint64_t to_index) {
  const fs::path root = configured_root(ctx);
  const fs::path dir = project_dir_of(path);
  const std::shared_ptr<std::mutex> lock = project_lock(locks, dir);
  std::lock_guard hold(*lock);
  MVL_ASSIGN_OR_RETURN(
      const std::optional<BoardMove> moved,
      move_task_on_board(root, dir,
                         TaskMove{from_column, static_cast<std::size_t>(from_index), to_column,
                                  static_cast<std::size_t>(to_index)}));
  // No move to report means nothing to log, and the command still succeeds.
  if (!moved) return ok_status();
  const bool closes = is_done_column(to_column);
  // Open to open and done to done both compare equal and stop here; only a change of state reaches
  // the log.
  if (is_done_column(from_column) == closes) return ok_status();

  // Taken from the resolved project folder, because the caller's `path` may name a file in it.
  const std::string project_path = path_text(moved->project_dir);
  // Dragging a task back by hand closes the earlier logged entry instead of adding a second,
  // opposite one.
  if (mark_task_move_undone(ctx, kUndoTaskMove, project_path, moved->text, from_column,
                            to_column)) {
    return ok_status();
  }
  // The undo swaps the ends of the move. For a task taken from index 2, `backIndex` is 2, while
  // `landedIndex` is the position the board reported, not the requested `to_index`.
  append_activity(
      ctx,
      ActivityNote{
          closes ? "task_close" : "task_reopen", moved->shown.empty() ? moved->text : moved->shown,
          moved->project, path_text(moved->project_dir / "TASKS.md"), to_column,
          make_undo(kUndoTaskMove, move_undo_args(project_path, moved->text, to_column,
                                                  moved->landed_index, from_column, from_index))});
  return ok_status();
}

Status undo_task_move(CommandContext& ctx, ProjectLocks& locks, const std::string& path,
                      const std::string& text, const std::string& landed_column,
                      std::uint64_t landed_index, const std::string& back_column,
                      std::uint64_t back_index) {
  const fs::path root = configured_root(ctx);
  const fs::path dir = project_dir_of(path);
  // Refused before the lock is taken or the board is read.
  if (!is_root_or_within(root, dir))
    return Error{"outside_workspace", ErrorCode::outside_workspace};
  const std::shared_ptr<std::mutex> lock = project_lock(locks, dir);
  std::lock_guard hold(*lock);
  // Read under the same lock as the move below, so no other edit holding this lock can shift the
  // located position in between.
  MVL_ASSIGN_OR_RETURN(const std::string board, files::read_text(dir, dir / "TASKS.md"));
  // The board may have changed since the move was logged, so the task is located by its text as
  // well as its recorded slot.
  MVL_ASSIGN_OR_RETURN(
      const TaskMove back,
      locate_moved_task(parse_tasks(board), text,
                        TaskSlot{landed_column, static_cast<std::size_t>(landed_index)},
                        TaskSlot{back_column, static_cast<std::size_t>(back_index)}));
  // A failure returns here, leaving the logged entry open and emitting nothing. Once the move is
  // done, the result of closing the entry is ignored, because the board has already changed.
  MVL_TRY(move_task_on_board(root, dir, back));
  (void)mark_activity_undone(
      ctx, kUndoTaskMove,
      move_undo_args(path, text, landed_column, landed_index, back_column, back_index));
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

// The locks come from shared program state, not from the caller's arguments, so these commands can
// exclude one another.
void register_tasks_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  using Index = std::uint64_t;
  table.add("read_tasks", K::sync, read_tasks, arg<Text>("path"));
  table.add("all_tasks", K::async, all_tasks);
  table.add("add_task", K::async, add_task, state<ProjectLocks>("locks"), arg<Text>("path"),
            arg<Text>("column"), arg<Text>("text"), arg<std::optional<Text>>("link"),
            arg<bool>("makeStub"));
  table.add("move_task", K::async, move_task, state<ProjectLocks>("locks"), arg<Text>("path"),
            arg<Text>("fromColumn"), arg<Index>("fromIndex"), arg<Text>("toColumn"),
            arg<Index>("toIndex"));
  table.add("undo_task_move", K::async, undo_task_move, state<ProjectLocks>("locks"),
            arg<Text>("path"), arg<Text>("text"), arg<Text>("landedColumn"),
            arg<Index>("landedIndex"), arg<Text>("backColumn"), arg<Index>("backIndex"));
}

}  // namespace mvl
