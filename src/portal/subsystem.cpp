/*
 * Registers the portal's shared states, the hook that looks up a token for a given portal, and a
 * status probe at start.
 */
#include "portal/subsystem.h"

#include "app/context.h"
#include "app/desktop_token_hook.h"
#include "app/task_pool.h"
#include "portal/api_client.h"
#include "portal/editor_assistant.h"
#include "portal/identity.h"
#include "portal/reports.h"

namespace mvl {

void register_portal_subsystem(AppRegistry& registry) {
  registry.states.emplace<PortalInboxCache>();
  registry.states.emplace<EditorAssistantRuns>();
  // Agents started while signed in get the knowledge server with this token.
  registry.states.emplace<DesktopTokenHook>(
      DesktopTokenHook{[](std::string_view portal_url) -> std::optional<std::string> {
        Result<std::optional<std::string>> token = get_token_for(portal_url);
        // A failed read looks the same to the hook's caller as having no token.
        return token.ok() ? *token : std::nullopt;
      }});
  registry.setup.add("portal status probe", SetupPhase::probes, [](SetupEnv& env) -> Status {
    CommandContext& ctx = env.ctx;
    // Runs in the pool, so setup returns at once and a slow or failing portal cannot hold up the
    // start.
    ctx.pool.spawn([&ctx] { (void)fetch_backend_status(ctx); });
    return {};
  });
}

}  // namespace mvl
