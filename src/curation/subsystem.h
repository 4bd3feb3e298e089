#pragma once
// What knowledge curation brings to the application: its shared states
// and background work. Called once from the list of subsystems
// (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_curation_subsystem(AppRegistry& registry);

}  // namespace mvl
