#pragma once
// What the agent runtime brings to the application: the states of running
// agents, transcript tails and the session context's transcript scans. Called once from the list of
// subsystems (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_agent_subsystem(AppRegistry& registry);

}  // namespace mvl
