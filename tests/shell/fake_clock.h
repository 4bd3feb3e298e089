#pragma once
// A clock that moves only when the test moves it, for the timer threads and
// the watcher.
//
// `advance` moves the time and wakes the sleepers whose deadline has come;
// `settle(n)` waits (in real time, bounded) until exactly `n` threads sleep
// and none of them is due, so every wake-up that the last advance caused has
// run to its next sleep.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "app/clock.h"

namespace mvl::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t unix_start = static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()))
      : unix_start_(unix_start) {}

  std::optional<std::uint64_t> unix_secs() const override {
    std::lock_guard lock(mutex_);
    return unix_start_ + static_cast<std::uint64_t>(now_.count() / 1000);
  }
  Duration elapsed() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool sleep_until(Duration deadline, const StopSignal& stop) override {
    std::unique_lock lock(mutex_);
    auto it = deadlines_.insert(deadline);
    changed_.notify_all();
    bool reached = true;
    while (now_ < deadline) {
      if (stop.requested()) {
        reached = false;
        break;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    deadlines_.erase(it);
    changed_.notify_all();
    return reached;
  }

  void advance(Duration by) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    changed_.notify_all();
  }

  bool settle(std::size_t sleepers, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return deadlines_.size() == sleepers && (deadlines_.empty() || *deadlines_.begin() > now_);
    });
  }

  // Advances in steps of `step` up to `to`, settling after each step.
  bool run_to(Duration to, std::size_t sleepers, Duration step = std::chrono::seconds(1)) {
    while (elapsed() < to) {
      advance(step);
      if (!settle(sleepers)) return false;
    }
    return true;
  }

 private:
  const std::uint64_t unix_start_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Duration now_{0};
  std::multiset<Duration> deadlines_;
};

}  // namespace mvl::test
