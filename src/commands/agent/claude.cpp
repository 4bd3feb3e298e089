/*
 * Binds the agent functions to the command table. The chat and the runtime installation go through
 * `run_blocking`, so each gives two nested results: the outer one tells whether the task ran, the
 * inner one is the function's own answer. The status query is answered directly on the calling
 * thread.
 */
#include "commands/agent/claude.h"

#include "agent/claude_once.h"
#include "app/task_pool.h"

namespace mvl {

Result<AgentChatAnswer> agent_chat_command(CommandContext& ctx, const std::string& file_path,
                                           const std::string& message,
                                           const std::optional<std::string>& session_id) {
  Result<Result<AgentChatReply>> done =
      run_blocking(ctx.pool, [&]() { return agent_chat(ctx, file_path, message, session_id); });
  if (!done.ok()) return std::move(done).take_error();
  MVL_ASSIGN_OR_RETURN(AgentChatReply reply, std::move(done).value());
  return AgentChatAnswer{std::move(reply.reply), std::move(reply.session_id)};
}

ClaudeRuntimeStatus claude_runtime_status_command(CommandContext& ctx) {
  return claude_runtime_status(ctx);
}

Result<ClaudeRuntimeStatus> ensure_claude_runtime_command(CommandContext& ctx) {
  Result<Result<ClaudeRuntimeStatus>> done =
      run_blocking(ctx.pool, [&ctx]() { return ensure_claude_runtime(ctx); });
  // Only a failure of the task itself gets the prefix, as in "thread_failed: no thread could be
  // started"; errors of the installation pass unchanged.
  if (!done.ok()) return done.error_record().prefixed("thread_failed: ");
  return std::move(done).value();
}

void register_claude_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("agent_chat", K::async, agent_chat_command, arg<Text>("filePath"), arg<Text>("message"),
            arg<std::optional<Text>>("sessionId"));
  table.add("claude_runtime_status", K::sync, claude_runtime_status_command);
  table.add("ensure_claude_runtime", K::async, ensure_claude_runtime_command);
}

}  // namespace mvl
