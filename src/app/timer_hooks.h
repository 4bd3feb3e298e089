#pragma once
// The hooks through which subsystems fill the passes of the shell's timer
// threads (shell/timers.h): each is added to the application's states by
// the subsystem that does the work, before the timers start. A timer whose
// hook is missing wakes and does nothing. Declared here, below every
// subsystem, so the providers need not reach up to the shell.

#include <functional>

namespace mvl {

using TimerPass = std::function<void()>;

struct CurationPassHook {
  TimerPass run;  // one pass of the curation digest
  // One pass the user asked for ("now"): the projects with sessions to
  // digest are digested whatever their schedule says. Empty: `run`.
  TimerPass run_now;
};
struct FrictionScanHook {
  TimerPass run;  // one friction scan of the sessions
};

}  // namespace mvl
