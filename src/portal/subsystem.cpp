#include "portal/subsystem.h"

#include "app/context.h"
#include "app/task_pool.h"
#include "portal/api_client.h"
#include "portal/reports.h"

namespace mvl {

void register_portal_subsystem(AppRegistry& registry) {
  registry.states.emplace<PortalInboxCache>();
  registry.setup.add("portal status probe", SetupPhase::probes, [](SetupEnv& env) -> Status {
    CommandContext& ctx = env.ctx;
    ctx.pool.spawn([&ctx] { (void)fetch_backend_status(ctx); });
    return {};
  });
}

}  // namespace mvl
