/*
 * Runs the waiting loops behind the shell's timers and one refresh pass at the start. The loops
 * sleep on the clock they are given and return as soon as a sleep reports false. The curation and
 * friction timers share one loop, while the tray loop polls two atomic flags, so an event handler
 * only stores a value and the refresh happens on the tray thread.
 */
#include "shell/timers.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/event_names.h"
#include "workspace/agent_files.h"

namespace mvl {

void run_interval_timer(Clock& clock, const StopSignal& stop, Clock::Duration first_delay,
                        Clock::Duration interval, const TimerPass& pass) {
  if (!clock.sleep_for(first_delay, stop)) return;
  for (;;) {
    if (pass) pass();
    if (!clock.sleep_for(interval, stop)) return;
  }
}

void curation_timer_thread(Clock& clock, const StopSignal& stop,
                           const TimerPass& run_curation_digest) {
  run_interval_timer(clock, stop, kCurationFirstDelay, kCurationInterval, run_curation_digest);
}

void friction_scan_timer_thread(Clock& clock, const StopSignal& stop,
                                const TimerPass& scan_sessions_for_friction) {
  run_interval_timer(clock, stop, kFrictionFirstDelay, kFrictionInterval,
                     scan_sessions_for_friction);
}

void subscribe_tray_flags(EventHub& hub, TrayDirtyFlags& flags) {
  for (const std::string_view name :
       {events::kCurationChanged.name, events::kFrictionChanged.name,
        events::kMemoryProposalsChanged.name, events::kBackgroundChanged.name,
        events::kInboxCountsChanged.name}) {
    hub.subscribe(std::string(name), [&flags](const json::Value&) { flags.status_dirty = true; });
  }
  hub.subscribe(std::string(events::kFilesChanged),
                [&flags](const json::Value&) { flags.files_dirty = true; });
}

void tray_status_thread(Clock& clock, const StopSignal& stop, TrayDirtyFlags& flags,
                        const TimerPass& refresh) {
  constexpr int kStepSecs = 2;
  // Counts slept seconds only; the time a refresh takes is not included.
  int since_refresh = 0;
  for (;;) {
    bool due = since_refresh >= 60;
    // Within 10 s of a refresh `files_dirty` is left raised, not consumed. File changes at 3 s and
    // 7 s are thus answered by one refresh at 10 s.
    if (since_refresh < 10) {
      due = flags.status_dirty.exchange(false) || due;
    } else {
      // Both flags are taken before they are combined; inside the `||` a raised status would skip
      // the second exchange and leave `files_dirty` to cause another refresh.
      const bool status = flags.status_dirty.exchange(false);
      const bool files = flags.files_dirty.exchange(false);
      due = status || files || due;
    }
    // The flags are already lowered here, so an event that arrives during the refresh raises them
    // again and is not lost.
    if (due) {
      if (refresh) refresh();
      since_refresh = 0;
    }
    if (!clock.sleep_for(std::chrono::seconds(kStepSecs), stop)) return;
    since_refresh += kStepSecs;
  }
}

void startup_config_refresh(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  Result<std::vector<std::string>> rewritten = refresh_managed_files(config.workspace_root);
  if (!rewritten.ok() || rewritten->empty()) return;
  events::emit(ctx.events, events::kConfigsUpdated, static_cast<std::uint64_t>(rewritten->size()));
}

}  // namespace mvl
