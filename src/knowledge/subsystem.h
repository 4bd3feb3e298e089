#pragma once
// What the team knowledge brings to the application: the knowledge sync's
// state and the progress slot of a first curation. Called once from the
// list of subsystems (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_knowledge_subsystem(AppRegistry& registry);

}  // namespace mvl
