#include "distill/subsystem.h"

#include "agent/hooks.h"
#include "app/context.h"
#include "app/timer_hooks.h"
#include "distill/friction_log.h"
#include "distill/memory.h"
#include "distill/scanner.h"

namespace mvl {

// The friction log's lock, the distillation's state and the scanner's
// running flag are states; the end of an agent terminal's claude session
// reaches the memory distillation through the agents' MemoryDistillHook,
// and the end of a terminal's session and of a file chat reach the harvest
// through the agents' FrictionHarvestHook (a pool task per session each), and
// the friction-scan timer's pass is filled by a setup step, before the
// timers start.
void register_distill_subsystem(AppRegistry& registry) {
  registry.states.emplace<FrictionLogLock>();
  registry.states.emplace<FrictionScanState>();
  registry.states.emplace<MemoryDistillState>();
  registry.states.emplace<MemoryDistillHook>(MemoryDistillHook{
      [](CommandContext& ctx, const std::string& session_id, const std::filesystem::path& cwd) {
        spawn_memory_distill(ctx, session_id, cwd);
      }});
  registry.states.emplace<FrictionHarvestHook>(FrictionHarvestHook{
      [](CommandContext& ctx, const std::string& session_id, const std::filesystem::path& cwd,
         std::string_view surface) { spawn_friction_harvest(ctx, session_id, cwd, surface); }});
  registry.setup.add("friction scanner", SetupPhase::services, [](SetupEnv& env) -> Status {
    CommandContext& ctx = env.ctx;
    ctx.states.emplace<FrictionScanHook>(
        FrictionScanHook{[&ctx] { scan_sessions_for_friction(ctx); }});
    return {};
  });
}

}  // namespace mvl
