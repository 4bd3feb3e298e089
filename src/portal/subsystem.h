#pragma once
// What the team portal client brings to the application: the process's one
// PortalInboxCache (portal/reports.h). Called once from the list of
// subsystems (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_portal_subsystem(AppRegistry& registry);

}  // namespace mvl
