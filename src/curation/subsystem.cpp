/*
 * Puts the shared states of curation into the registry at once, but leaves the digest hook to a
 * setup step of the services phase, because its callbacks need the command context that this step
 * is handed.
 */
#include "curation/subsystem.h"

#include "app/timer_hooks.h"
#include "curation/bootstrap_progress.h"
#include "curation/digest.h"
#include "curation/digest_schedule.h"
#include "curation/fact_files.h"
#include "curation/review.h"
#include "curation/state_files.h"
#include "distill/scanner.h"

namespace mvl {

void register_curation_subsystem(AppRegistry& registry) {
  registry.states.emplace<ReviewLock>();
  registry.states.emplace<DigestLedgerLock>();
  registry.states.emplace<KnowledgeListsLock>();
  registry.states.emplace<SessionLabelCache>();
  registry.states.emplace<ProposalIdCache>();
  registry.states.emplace<BootstrapProgress>();
  registry.states.emplace<CuratorAgentFlag>();
  registry.states.emplace<DigestPoolHook>(DigestPoolHook{&pool_session_for_digest});
  registry.states.emplace<CurationFlags>();
  registry.setup.add("curation digest", SetupPhase::services, [](SetupEnv& env) -> Status {
    CommandContext& ctx = env.ctx;
    // Both callbacks hold a reference to the context itself, so it must outlive the hook. They
    // differ in the `true` that the second passes on.
    ctx.states.emplace<CurationPassHook>(CurationPassHook{
        [&ctx] { run_curation_digest(ctx); }, [&ctx] { run_curation_digest(ctx, true); }});
    return {};
  });
}

}  // namespace mvl
