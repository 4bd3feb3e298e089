#pragma once
// Time as the background threads and command bodies see it, and the signal
// that ends a background loop.
//
// Every timer of the program waits through a `Clock`, so tests can run the
// timers on a clock they move by hand. `SystemClock` is the real one: wall
// time from the system clock, waiting on the steady clock. A wait always
// ends early when its `StopSignal` is raised; in the desktop program nothing
// raises it (the threads end with the process), in tests and in mvl-invoke
// it ends the loops before their owners go away.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace mvl {

// Raised once, never lowered. Any thread.
class StopSignal {
 public:
  void request();
  bool requested() const;
  // Waits until `deadline` or the request; true when the stop was requested.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stop_ = false;
};

class Clock {
 public:
  using Duration = std::chrono::milliseconds;

  virtual ~Clock() = default;

  // Whole seconds since 1970-01-01 UTC; none when the clock reads a time
  // before 1970.
  virtual std::optional<std::uint64_t> unix_secs() const = 0;
  // Milliseconds since 1970-01-01 UTC; by default the whole seconds' worth.
  virtual std::optional<std::uint64_t> unix_millis() const {
    const std::optional<std::uint64_t> secs = unix_secs();
    if (!secs) return std::nullopt;
    return *secs * 1000;
  }
  // Monotonic time since the clock was made.
  virtual Duration elapsed() const = 0;
  // Waits until `elapsed()` reaches `deadline`; false when `stop` was raised
  // first (also when it is raised already).
  virtual bool sleep_until(Duration deadline, const StopSignal& stop) = 0;

  bool sleep_for(Duration duration, const StopSignal& stop) {
    return sleep_until(elapsed() + duration, stop);
  }
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  std::optional<std::uint64_t> unix_secs() const override;
  std::optional<std::uint64_t> unix_millis() const override;
  Duration elapsed() const override;
  bool sleep_until(Duration deadline, const StopSignal& stop) override;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace mvl
