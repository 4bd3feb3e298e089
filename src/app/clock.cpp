/*
 * Implements a stop flag that threads can wait on, and a real clock whose waits end early once
 * that flag is raised.
 */
#include "app/clock.h"

namespace mvl {

void StopSignal::request() {
  {
    // Setting the flag under the mutex keeps a waiter from missing it between its test and its
    // sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping and after each wake-up, so an earlier request returns at
  // once and a spurious wake-up does not.
  return changed_.wait_until(lock, deadline, [this] { return stop_; });
}

SystemClock::SystemClock() : start_(std::chrono::steady_clock::now()) {}

std::optional<std::uint64_t> SystemClock::unix_secs() const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

std::optional<std::uint64_t> SystemClock::unix_millis() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

Clock::Duration SystemClock::elapsed() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

bool SystemClock::sleep_until(Duration deadline, const StopSignal& stop) {
  // Deadlines count from `start_`: at 800 ms elapsed, a deadline of 500 returns immediately, true
  // unless stopped.
  return !stop.wait_until(start_ + deadline);
}

}  // namespace mvl
