#include "agent/subsystem.h"

#include "agent/states.h"
#include "workspace/agent_files.h"

namespace mvl {

void register_agent_subsystem(AppRegistry& registry) {
  registry.states.emplace<AgentState>();
  registry.states.emplace<TranscriptState>();
  registry.states.emplace<AttachedAgents>();
}

}  // namespace mvl
