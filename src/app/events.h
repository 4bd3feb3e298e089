#pragma once
// Events from the back end to the front end: a name ("files-changed",
// "index-updated", "agent-output:<id>") and a JSON payload.
//
// Bodies, workers and timers emit through the `EventSink` of their
// `CommandContext`; they never learn who receives the event. The desktop
// program's sink posts to the web views (on GTK's main thread); mvl-invoke
// prints each event as a line; tests record them. Emitting never fails from
// the emitter's point of view: a receiver that cannot take the event drops it.
//
// `EventHub` is the sink the application hands out: it passes every event to
// the front end's sink and to the in-process listeners that subscribed to
// its name (the tray refresher marks itself dirty this way). Listeners run on
// the emitting thread and must return quickly. Any thread may emit or
// subscribe at any time.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace mvl {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const json::Value& payload) = 0;

  // The same event with its payload already serialised: one compact JSON
  // value. For hot streams (a terminal's output) whose payload is cheaper to
  // write as text than to build as a value. Sinks that pass events on as
  // text take it as it is; the default reads it back and calls `emit`.
  virtual void emit_serialized(std::string_view name, std::string payload_json);

  // An event whose payload is raw bytes (a terminal's output): the same
  // event as one whose payload is `byte_array_json(bytes)`. Sinks that can
  // carry bytes more densely override it (the desktop hands them to its web
  // views as base64, which a page decodes far faster than a list of
  // numbers); the default passes that JSON text to `emit_serialized`.
  virtual void emit_bytes(std::string_view name, std::span<const unsigned char> bytes);
};

// The compact JSON text of `bytes` as an array of numbers 0-255, the form
// of byte payloads such as terminal output: "[27,91,72]".
std::string byte_array_json(std::span<const unsigned char> bytes);

// Standard base64 (with padding) of `bytes`: the dense form in which the
// desktop delivers byte payloads to its pages.
std::string byte_base64(std::span<const unsigned char> bytes);

// Drops every event.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

class EventHub final : public EventSink {
 public:
  using Listener = std::function<void(const json::Value& payload)>;

  // `front_end` receives every event; it must outlive the hub.
  explicit EventHub(EventSink& front_end) : front_end_(front_end) {}

  void emit(std::string_view name, const json::Value& payload) override;
  void emit_serialized(std::string_view name, std::string payload_json) override;
  void emit_bytes(std::string_view name, std::span<const unsigned char> bytes) override;

  // Calls `listener` for every later event of exactly this name, for the
  // life of the hub.
  void subscribe(std::string name, Listener listener);

 private:
  struct Subscription {
    std::string name;
    Listener listener;
  };

  std::shared_ptr<const std::vector<Subscription>> current() const;

  EventSink& front_end_;
  mutable std::mutex mutex_;
  // Copied on write, so emitting never holds the lock while listeners run.
  std::shared_ptr<const std::vector<Subscription>> subscriptions_ =
      std::make_shared<const std::vector<Subscription>>();
};

}  // namespace mvl
