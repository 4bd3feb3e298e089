#pragma once
// An event sink that keeps what it receives, for tests and tools that check
// which events a body, worker or timer emitted. Any thread may emit; the
// readers copy under the lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "core/json.h"

namespace mvl {

struct RecordedEvent {
  std::string name;
  json::Value payload;
};

class EventRecorder final : public EventSink {
 public:
  void emit(std::string_view name, const json::Value& payload) override;

  std::vector<RecordedEvent> events() const;
  // The payloads of the events of one name, in emission order.
  std::vector<json::Value> payloads(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // Waits until at least `n` events of `name` arrived; false on time-out.
  bool wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds limit) const;
  void clear();

 private:
  std::size_t count_locked(std::string_view name) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedEvent> events_;
};

}  // namespace mvl
