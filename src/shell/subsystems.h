#pragma once
// The one list of subsystems that bring states, hooks and setup steps to the
// application (app/registry.h). `App` calls it once when it is made; adding
// a subsystem is one line in subsystems.cpp. Commands are listed apart, by
// topic (commands/topics.h).

#include "app/registry.h"

namespace mvl {

void register_subsystems(AppRegistry& registry);

}  // namespace mvl
