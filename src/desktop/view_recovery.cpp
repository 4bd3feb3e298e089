/*
 * Judges a view's recent process ends: with ends at 0, 20 and 59 seconds, the third shows the
 * message.
 */
#include "desktop/view_recovery.h"

namespace mvl {

ViewRecovery ViewCrashes::ended(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kViewCrashWindow) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() >= kViewCrashLimit ? ViewRecovery::show_message : ViewRecovery::reload;
}

}  // namespace mvl
