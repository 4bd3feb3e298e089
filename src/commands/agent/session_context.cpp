/*
 * Gathers what is known about a session, and adds or removes task lines on the board of its
 * project. The context is collected in one pool task from the configuration, the transcripts'
 * folder and the curation data. Adding and undoing find the board from the same `cwd` and change
 * it under its project's lock. An added line is noted in the activity log with the arguments that
 * undo it, and a successful undo marks that note.
 */
#include "commands/agent/session_context.h"

#include <mutex>

#include "agent/session_tasks.h"
#include "agent/transcripts.h"
#include "app/task_pool.h"
#include "commands/guards.h"
#include "curation/projects.h"
#include "curation/session_candidates.h"
#include "documents/activity.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Used both as the undo kind in the activity log and as the name of the registered command, so the
// two must stay equal.
constexpr const char* kSessionTaskUndo = "session_task_undo";

// What curation knows of the session: the curation switch of its project
// and the facts that pending digests proposed from it.
SessionCuration session_curation(const AppConfig& config, const fs::path& root,
                                 const std::optional<fs::path>& project,
                                 const std::string& session_id,
                                 std::optional<std::uint64_t> now_secs) {
  SessionCuration curation;
  // The project's own switch is asked for only when the global one is on and the session belongs
  // to a project.
  curation.curation_on = config.curation_digest && project && project_curation_on(*project);
  curation.candidates = session_fact_candidates(root, session_id, now_secs);
  return curation;
}

// Adding and undoing both build their arguments here, so that the note can be found again. The
// keys are also the argument names under which the undo command is registered.
json::Value undo_args(const std::string& cwd, const std::string& column, const std::string& line) {
  json::Value args = json::Value::object();
  args["cwd"] = cwd;
  args["column"] = column;
  args["line"] = line;
  return args;
}

}  // namespace

Result<SessionContext> session_context_command(CommandContext& ctx, SessionScans& scans,
                                               const std::string& session_id,
                                               const std::optional<std::string>& cwd) {
  Result<Result<SessionContext>> done = run_blocking(ctx.pool, [&]() -> Result<SessionContext> {
    // A bad id is refused before the configuration is loaded or a path is worked out.
    if (!valid_context_session_id(session_id)) return Error{kBadSessionId};
    const AppConfig config = ctx.config.load();
    const fs::path& root = config.workspace_root;
    SessionContextInput input;
    input.session_id = session_id;
    input.place = session_place(root, cwd);
    MVL_ASSIGN_OR_RETURN(input.transcript_root, claude_projects_dir());
    input.digest_interval_hours = config.digest_interval_hours;
    // `input.place` must be filled by now, since the curation depends on its project.
    input.curation =
        session_curation(config, root, input.place.project, session_id, ctx.clock.unix_secs());
    return session_context(scans, input);
  });
  if (!done.ok()) return done.error_record().prefixed("thread_failed: ");
  return std::move(done).value();
}

Result<TaskPosition> session_task_add(CommandContext& ctx, ProjectLocks& locks,
                                      const std::string& cwd, const std::string& text) {
  const fs::path root = configured_root(ctx);
  MVL_ASSIGN_OR_RETURN(const fs::path board, session_tasks_file(root, cwd));
  // The lock belongs to the folder that holds the board; the undo derives it the same way, so the
  // two exclude each other.
  const fs::path project = board.parent_path();
  TaskLineAdded added;
  {
    // Declared before the guard, so the mutex is still alive when the guard unlocks it.
    const std::shared_ptr<std::mutex> lock = project_lock(locks, project);
    std::lock_guard hold(*lock);
    // A failure returns from here, which releases the lock and leaves no activity note.
    MVL_ASSIGN_OR_RETURN(added, add_session_task(root, board, text));
  }
  std::optional<std::string> name;
  // A root path such as "/" has no last component; the note then goes without a project name.
  if (!project.filename().empty()) name = path_text(project.filename());
  // The undo takes column and line from the position that the write reported, not from the
  // caller's text. The note is written after the project lock is released.
  append_activity(
      ctx, ActivityNote{"session_task", added.text, name, path_text(board), added.position.column,
                        make_undo(kSessionTaskUndo,
                                  undo_args(cwd, added.position.column, added.position.line))});
  return added.position;
}

Status session_task_undo(CommandContext& ctx, ProjectLocks& locks, const std::string& cwd,
                         const std::string& column, const std::string& line) {
  const fs::path root = configured_root(ctx);
  MVL_ASSIGN_OR_RETURN(const fs::path board, session_tasks_file(root, cwd));
  {
    const std::shared_ptr<std::mutex> lock = project_lock(locks, board.parent_path());
    std::lock_guard hold(*lock);
    // When the line cannot be removed, the function returns here and the activity stays unmarked.
    MVL_TRY(remove_session_task(root, board, column, line));
  }
  (void)mark_activity_undone(ctx, kSessionTaskUndo, undo_args(cwd, column, line));
  // The line is already gone from the board, so the outcome of the marking does not change the
  // answer.
  return ok_status();
}

void register_session_context_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("session_context", K::async, session_context_command, state<SessionScans>("state"),
            arg<Text>("sessionId"), arg<std::optional<Text>>("cwd"));
  table.add("session_task_add", K::async, session_task_add, state<ProjectLocks>("locks"),
            arg<Text>("cwd"), arg<Text>("text"));
  table.add("session_task_undo", K::async, session_task_undo, state<ProjectLocks>("locks"),
            arg<Text>("cwd"), arg<Text>("column"), arg<Text>("line"));
}

}  // namespace mvl
