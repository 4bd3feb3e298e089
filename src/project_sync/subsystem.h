#pragma once
// What the team project sync brings to the application. Its one shared
// state, the per-project lock map, belongs to the documents subsystem
// (documents/project_lock.h); the sync adds none and runs no background
// work of its own (the front end starts every sync). Called once from the
// list of subsystems (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_sync_subsystem(AppRegistry& registry);

}  // namespace mvl
