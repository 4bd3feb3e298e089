#include "portal/subsystem.h"

#include "agent/hooks.h"
#include "portal/identity.h"
#include "portal/reports.h"

namespace mvl {

void register_portal_subsystem(AppRegistry& registry) {
  registry.states.emplace<PortalInboxCache>();
  // Agents started while signed in get the knowledge server with this token.
  registry.states.emplace<DesktopTokenHook>(DesktopTokenHook{[]() -> std::optional<std::string> {
    Result<std::optional<std::string>> token = get_token();
    return token.ok() ? *token : std::nullopt;
  }});
}

}  // namespace mvl
