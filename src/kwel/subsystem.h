#pragma once
// What the judgement service brings to the application: its process-wide
// client state (`KwelState`, kwel/client.h). It runs no background work of
// its own; the curation's digest and the inbox's routing ask it questions.
// Called once from the list of subsystems (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_kwel_subsystem(AppRegistry& registry);

}  // namespace mvl
