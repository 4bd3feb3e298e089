#include "portal/subsystem.h"

#include "portal/reports.h"

namespace mvl {

void register_portal_subsystem(AppRegistry& registry) { registry.states.emplace<PortalInboxCache>(); }

}  // namespace mvl
