/*
 * Keeps running totals of bytes sent and acknowledged under one mutex; wait_for_room sleeps while
 * their difference fills the window, until an acknowledgement, a restart or a close wakes it.
 */
#include "agent/output_flow.h"

namespace mvl {

bool OutputFlow::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return closed_ || !armed_ || sent_ - acknowledged_ < window_; });
  return !closed_;
}

void OutputFlow::sent(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  sent_ += bytes;
}

void OutputFlow::acknowledge(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    armed_ = true;
    // Comparing with the outstanding amount avoids an overflowing sum: with 100 sent and 60
    // acknowledged, 50 more gives 100.
    acknowledged_ = bytes >= sent_ - acknowledged_ ? sent_ : acknowledged_ + bytes;
  }
  room_.notify_all();
}

void OutputFlow::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

void OutputFlow::restart() {
  {
    std::lock_guard lock(mutex_);
    sent_ = 0;
    acknowledged_ = 0;
    armed_ = false;
  }
  room_.notify_all();
}

std::uint64_t OutputFlow::unacknowledged() const {
  std::lock_guard lock(mutex_);
  return sent_ - acknowledged_;
}

}  // namespace mvl
