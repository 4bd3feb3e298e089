/*
 * Creates the shared states that the agent code later looks up by type, so registration has to
 * precede the commands and hooks using them.
 */
#include "agent/subsystem.h"

#include "agent/claude_runtime.h"
#include "agent/session_context.h"
#include "agent/states.h"
#include "workspace/agent_files.h"

namespace mvl {

void register_agent_subsystem(AppRegistry& registry) {
  registry.states.emplace<AgentState>();
  registry.states.emplace<TranscriptState>();
  registry.states.emplace<AttachedAgents>();
  registry.states.emplace<SessionScans>();
  registry.states.emplace<ClaudeRuntimeFailure>();
}

}  // namespace mvl
