/*
 * Gives the page access to recorded agent sessions: finding the newest one, reading its last lines
 * and following it live. The two lookups read files inside a pool job and wait for its result,
 * while starting and stopping a tail go straight to the shared TranscriptState. A tail is started
 * and stopped under the same tab id.
 */
#include "commands/agent/transcripts.h"

#include "agent/transcript_tail.h"
#include "agent/transcripts.h"
#include "app/task_pool.h"

namespace mvl {

Result<std::optional<std::string>> last_session_command(CommandContext& ctx,
                                                        const std::string& cwd) {
  Result<std::optional<std::string>> done =
      run_blocking(ctx.pool, [&cwd]() -> std::optional<std::string> {
        // An unresolved projects folder counts as "no session" and yields null, not an error. An
        // error from this command therefore means that the pool job itself failed.
        Result<std::filesystem::path> root = claude_projects_dir();
        if (!root.ok()) return std::nullopt;
        return last_session_for(*root, std::filesystem::path(cwd));
      });
  if (!done.ok()) return done.error_record().prefixed("thread_failed: ");
  return done;
}

Result<std::vector<std::string>> transcript_last_command(CommandContext& ctx,
                                                         const std::string& session_id) {
  // A malformed id is refused before a job is queued, so it never reaches the file lookup.
  if (!valid_session_id(session_id)) return Error{kBadSessionId};
  // Two layers of Result: the outer one tells whether the job ran, the inner one whether the
  // transcript could be read.
  Result<Result<std::vector<std::string>>> done =
      run_blocking(ctx.pool, [&session_id]() { return transcript_last_lines(session_id); });
  if (!done.ok()) return done.error_record().prefixed("thread_failed: ");
  // Unwraps the outer layer; a read error inside passes on without the "thread_failed: " prefix.
  return std::move(done).value();
}

Status transcript_tail_command(CommandContext& ctx, TranscriptState& state, const std::string& id,
                               const std::string& session_id) {
  return start_transcript_tail(ctx, state, id, session_id);
}

void transcript_stop_command(CommandContext&, TranscriptState& state, const std::string& id) {
  stop_transcript_tail(state, id);
}

void debug_log_command(CommandContext&, const std::string& line) { transcript_debug_log(line); }

void register_transcripts_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("last_session", K::async, last_session_command, arg<Text>("cwd"));
  table.add("transcript_last", K::async, transcript_last_command, arg<Text>("sessionId"));
  // The tab id comes before the session id; both are strings, so a swap would compile.
  table.add("transcript_tail", K::sync, transcript_tail_command, state<TranscriptState>("state"),
            arg<Text>("id"), arg<Text>("sessionId"));
  table.add("transcript_stop", K::sync, transcript_stop_command, state<TranscriptState>("state"),
            arg<Text>("id"));
  table.add("debug_log", K::sync, debug_log_command, arg<Text>("line"));
}

}  // namespace mvl
