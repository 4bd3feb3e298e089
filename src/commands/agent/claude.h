#pragma once
// Commands of claude itself: the file chat (one-shot runs,
// agent/claude_once.h) and the pinned runtime (agent/claude_runtime.h).
//
//   agent_chat(filePath, message, sessionId?)  async -> {reply, sessionId}
//       errors: "outside_workspace", "claude_not_found", the run's texts
//       ("agent_timeout: 120", "agent_start_failed: ...", ...)
//   claude_runtime_status()   sync  -> {path, pinned, version|null}; never
//                             downloads, never fails
//   ensure_claude_runtime()   async -> the same, after installing the pinned
//                             runtime when it is missing (progress as
//                             `claude-runtime-progress` {done, downloaded,
//                             total}); the install's or the fallback's text

#include <optional>
#include <string>

#include "agent/claude_runtime.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

struct AgentChatAnswer {
  std::string reply;
  std::string sessionId;  // NOLINT: the wire name
};

constexpr auto json_record(AgentChatAnswer*) {
  using namespace json::fields;
  using R = AgentChatAnswer;
  return record("AgentChatAnswer", required("reply", &R::reply),
                required("sessionId", &R::sessionId));
}

void register_claude_commands(CommandTable& table);

Result<AgentChatAnswer> agent_chat_command(CommandContext& ctx, const std::string& file_path,
                                           const std::string& message,
                                           const std::optional<std::string>& session_id);
ClaudeRuntimeStatus claude_runtime_status_command(CommandContext& ctx);
Result<ClaudeRuntimeStatus> ensure_claude_runtime_command(CommandContext& ctx);

}  // namespace mvl
