#pragma once
// The timer threads started by setup, and the managed-files refresh.
//
//   curation timer       first pass 180 s after its start, then 600 s after
//                        the end of each pass
//   friction-scan timer  first scan 120 s after its start, then 1800 s after
//                        the end of each scan
//   tray refresher       wakes every 2 s; refreshes within 2 s of a status
//                        event, at most once per 10 s for file changes, and
//                        at least every 60 s (first refresh at once)
//
// Intervals count from the end of a pass, so a long pass delays the next one.
// What a pass does belongs to its subsystem and reaches the timer as a
// callable; a pass decides itself whether there is anything to do. Each loop
// waits on the given clock and returns when the stop signal is raised.

#include <atomic>
#include <functional>

#include "app/clock.h"
#include "app/context.h"
#include "app/events.h"
#include "app/timer_hooks.h"

namespace mvl {

inline constexpr Clock::Duration kCurationFirstDelay{180'000};
inline constexpr Clock::Duration kCurationInterval{600'000};
inline constexpr Clock::Duration kFrictionFirstDelay{120'000};
inline constexpr Clock::Duration kFrictionInterval{1'800'000};

// The hooks of the timers' passes: CurationPassHook and FrictionScanHook
// (app/timer_hooks.h), and these two, filled by the shell's own parts.
struct TrayRefreshHook {
  TimerPass run;  // recompute and apply the tray's texts
};

// Waits `first_delay`, then repeats: run `pass`, wait `interval`.
void run_interval_timer(Clock& clock, const StopSignal& stop, Clock::Duration first_delay,
                        Clock::Duration interval, const TimerPass& pass);

void curation_timer_thread(Clock& clock, const StopSignal& stop,
                           const TimerPass& run_curation_digest);
void friction_scan_timer_thread(Clock& clock, const StopSignal& stop,
                                const TimerPass& scan_sessions_for_friction);

// The refresher's two flags: `status_dirty` starts raised, `files_dirty`
// lowered.
struct TrayDirtyFlags {
  std::atomic<bool> status_dirty{true};
  std::atomic<bool> files_dirty{false};
};

// Raises `status_dirty` on "curation-changed", "friction-changed",
// "memory-proposals-changed", "background-changed" and
// "inbox-counts-changed", and `files_dirty` on "files-changed", for the life
// of the hub. The flags must live as long.
void subscribe_tray_flags(EventHub& hub, TrayDirtyFlags& flags);

// The refresher's loop (see above); `refresh` recomputes and applies the
// tray's texts.
void tray_status_thread(Clock& clock, const StopSignal& stop, TrayDirtyFlags& flags,
                        const TimerPass& refresh);

// One pass over the agent files the program manages in the workspace:
// rewrites the outdated ones (refresh_managed_files) and emits
// "configs-updated" with their number when there were any. Errors are
// ignored.
void startup_config_refresh(CommandContext& ctx);

}  // namespace mvl
