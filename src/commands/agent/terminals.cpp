/*
 * Exposes the agent terminals to the page as commands. Each handler is a thin adapter: it packs
 * the page's loose arguments into the types the terminal functions take and hands back their
 * answer unchanged. The handlers that touch running agents receive one shared AgentState and find
 * the agent by its id. Registration ties a command name to a handler and to the argument names the
 * page sends.
 */
#include "commands/agent/terminals.h"

namespace mvl {

Result<AgentStartAnswer> agent_start_command(CommandContext& ctx, AgentState& state,
                                             const std::string& id, const std::string& tool,
                                             std::uint16_t rows, std::uint16_t cols,
                                             const std::optional<std::string>& cwd,
                                             const std::optional<std::string>& session_id,
                                             const std::optional<std::string>& label) {
  // The request is filled by position, and several neighbours are strings, so a swapped pair would
  // still compile. PtySize takes rows first: 24 rows and 80 columns become PtySize{24, 80}.
  return start_agent(ctx, state,
                     AgentStartRequest{id, tool, PtySize{rows, cols}, cwd, session_id, label});
}

std::vector<AgentListing> agent_list_command(CommandContext&, AgentState& state) {
  return list_agents(state);
}

Status agent_attach_command(CommandContext& ctx, AgentState& state, const std::string& id,
                            std::uint16_t rows, std::uint16_t cols) {
  return attach_agent(ctx, state, id, PtySize{rows, cols});
}

Status agent_input_command(CommandContext&, AgentState& state, const std::string& id,
                           const std::string& data) {
  return input_agent(state, id, data);
}

Status agent_resize_command(CommandContext&, AgentState& state, const std::string& id,
                            std::uint16_t rows, std::uint16_t cols) {
  return resize_agent(state, id, PtySize{rows, cols});
}

// Returns nothing, so the page cannot learn from the answer whether the id was known. The count is
// 64-bit, unlike the 16-bit terminal sizes.
void agent_ack_command(CommandContext&, AgentState& state, const std::string& id,
                       std::uint64_t bytes) {
  acknowledge_agent_output(state, id, bytes);
}

void agent_stop_command(CommandContext&, AgentState& state, const std::string& id) {
  stop_agent(state, id);
}

// Takes no AgentState: the question concerns a tool, not a stored agent, and can be asked before
// one is started.
AgentStatus agent_status_command(CommandContext&, const std::string& tool) {
  return agent_status(tool);
}

// The state and arg entries follow the order of the handler's parameters after the context. The
// quoted names are what the page sends, so "sessionId" must stay in that spelling although the
// parameter is session_id.
void register_terminals_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  using Size = std::uint16_t;
  // The one command here registered as async; the optional arguments may be left out by the page.
  table.add("agent_start", K::async, agent_start_command, state<AgentState>("state"),
            arg<Text>("id"), arg<Text>("tool"), arg<Size>("rows"), arg<Size>("cols"),
            arg<std::optional<Text>>("cwd"), arg<std::optional<Text>>("sessionId"),
            arg<std::optional<Text>>("label"));
  table.add("agent_list", K::sync, agent_list_command, state<AgentState>("state"));
  table.add("agent_attach", K::sync, agent_attach_command, state<AgentState>("state"),
            arg<Text>("id"), arg<Size>("rows"), arg<Size>("cols"));
  table.add("agent_input", K::sync, agent_input_command, state<AgentState>("state"),
            arg<Text>("id"), arg<Text>("data"));
  table.add("agent_resize", K::sync, agent_resize_command, state<AgentState>("state"),
            arg<Text>("id"), arg<Size>("rows"), arg<Size>("cols"));
  table.add("agent_ack", K::sync, agent_ack_command, state<AgentState>("state"), arg<Text>("id"),
            arg<std::uint64_t>("bytes"));
  table.add("agent_stop", K::sync, agent_stop_command, state<AgentState>("state"), arg<Text>("id"));
  table.add("agent_status", K::sync, agent_status_command, arg<Text>("tool"));
}

}  // namespace mvl
