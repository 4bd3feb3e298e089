#include "agent/subsystem.h"

#include "agent/states.h"

namespace mvl {

void register_agent_subsystem(AppRegistry& registry) {
  registry.states.emplace<AgentState>();
  registry.states.emplace<TranscriptState>();
}

}  // namespace mvl
