#pragma once
// What a view does when its web process ends (a crash, or the process was
// killed): it loads its own page again after a short pause, so a crashed
// page comes back by itself. The pause grows with each recent end (a new
// web process that ends before its page is shown counts as one), so a busy
// machine gets time to settle. A page that keeps crashing would take the
// machine with it in a loop of loads: after the third end within a minute
// the view shows a plain message with a reload button instead, and waits
// for the person to press it. Pure rule over the times of the ends; the
// GTK layer (desktop/gtk/desktop.cpp) applies it. Main thread only, like
// the view it belongs to.

#include <chrono>
#include <deque>

namespace mvl {

// The pause before a crashed view loads its page again after its first end;
// each further end within the window adds as much again.
inline constexpr std::chrono::milliseconds kViewReloadPause{1000};
// Three ends within this window stop the automatic loads.
inline constexpr std::chrono::seconds kViewCrashWindow{60};
inline constexpr std::size_t kViewCrashLimit = 3;

enum class ViewRecovery {
  reload,        // load the page again after `kViewReloadPause`
  show_message,  // show the message with its reload button
};

// The ends of one view's web process, newest last.
class ViewCrashes {
 public:
  using Clock = std::chrono::steady_clock;

  // Records an end at `now` and says what the view does about it.
  ViewRecovery ended(Clock::time_point now);
  // The pause before the reload that the last end asked for.
  std::chrono::milliseconds pause() const {
    return kViewReloadPause * static_cast<long>(ends_.empty() ? 1 : ends_.size());
  }
  // The person asked for the page again: earlier ends no longer count.
  void reset() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace mvl
