/*
 * Puts one `KwelState` into the registry's states for the application.
 */
#include "kwel/subsystem.h"

#include "kwel/client.h"

namespace mvl {

void register_kwel_subsystem(AppRegistry& registry) { registry.states.emplace<KwelState>(); }

}  // namespace mvl
