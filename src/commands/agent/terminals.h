#pragma once
// Commands of the agent terminals (agent/terminals.h), one per terminal tab
// keyed by the tab's agent id. Output arrives as the events
// "agent-output:<id>" (bytes as an array of numbers) and "agent-exit:<id>"
// (null); the front end subscribes to both before it starts the agent.
//
//   agent_start(id, tool, rows, cols, cwd?, sessionId?, label?)  async
//       -> {attached, from|null}: attached when the Claude session already
//       ran under the id `from`, which now runs under `id` (nothing new
//       started; its recent output replayed as with agent_attach)
//       errors: "tool_not_found: <tool>", "thread_failed: <text>",
//       "bad_session_id", "Brak wybranego workspace", the runtime's and the
//       terminal's texts
//   agent_list()                 sync -> [{id, tool, cwd|null, sessionId|null,
//       label|null, running}]: the agents stored, for a reloaded page
//   agent_attach(id, rows, cols) sync -> null; "agent_not_found": replays the
//       agent's recent output (after a reset) as "agent-output:<id>", then
//       the live output; "agent-exit:<id>" when it has ended
//   agent_input(id, data)        sync -> null; the writer's error text
//   agent_resize(id, rows, cols) sync -> null; the terminal's error text
//   agent_ack(id, bytes)         sync -> null; never fails: the page's
//       terminal has parsed `bytes` more of the output (once it has
//       acknowledged any, the output waits while it lags a window behind)
//   agent_stop(id)               sync -> null; never fails
//   agent_status(tool)           sync -> {tool, found, path|null}; never fails
//
// rows and cols are unsigned 16-bit numbers. An unknown id is not an error
// for input, resize and stop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/states.h"
#include "agent/terminals.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"

namespace mvl {

void register_terminals_commands(CommandTable& table);

Result<AgentStartAnswer> agent_start_command(CommandContext& ctx, AgentState& state,
                                             const std::string& id, const std::string& tool,
                                             std::uint16_t rows, std::uint16_t cols,
                                             const std::optional<std::string>& cwd,
                                             const std::optional<std::string>& session_id,
                                             const std::optional<std::string>& label);
std::vector<AgentListing> agent_list_command(CommandContext& ctx, AgentState& state);
Status agent_attach_command(CommandContext& ctx, AgentState& state, const std::string& id,
                            std::uint16_t rows, std::uint16_t cols);
Status agent_input_command(CommandContext& ctx, AgentState& state, const std::string& id,
                           const std::string& data);
Status agent_resize_command(CommandContext& ctx, AgentState& state, const std::string& id,
                            std::uint16_t rows, std::uint16_t cols);
void agent_ack_command(CommandContext& ctx, AgentState& state, const std::string& id,
                       std::uint64_t bytes);
void agent_stop_command(CommandContext& ctx, AgentState& state, const std::string& id);
AgentStatus agent_status_command(CommandContext& ctx, const std::string& tool);

}  // namespace mvl
