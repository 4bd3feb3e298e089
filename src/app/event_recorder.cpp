/*
 * Appends events to one list under a mutex and answers queries by scanning or copying that list
 * under the same mutex. An emit wakes the waiters, which then count again for their own name.
 */
#include "app/event_recorder.h"

namespace mvl {

void EventRecorder::emit(std::string_view name, const json::Value& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
  }
  // All waiters are woken because each may wait for a different name; a single wake-up could reach
  // the wrong one.
  arrived_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<json::Value> EventRecorder::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<json::Value> out;
  for (const RecordedEvent& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

// The caller holds `mutex_`; calling `count` from the wait's predicate would lock it a second
// time.
std::size_t EventRecorder::count_locked(std::string_view name) const {
  std::size_t n = 0;
  for (const RecordedEvent& e : events_) n += e.name == name ? 1 : 0;
  return n;
}

std::size_t EventRecorder::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return count_locked(name);
}

bool EventRecorder::wait_for(std::string_view name, std::size_t n,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return count_locked(name) >= n; });
}

void EventRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace mvl
