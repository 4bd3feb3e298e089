/*
 * Carries an event's payload as a JSON value, JSON text or raw bytes. The base sink falls back
 * from bytes to text to value, so a sink need only implement `emit`. The hub first calls the
 * matching listeners, then forwards the payload to the front end in the form it came in. Emitters
 * work on a snapshot of the subscriptions, which `subscribe` replaces as a whole.
 */
#include "app/events.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/result.h"

namespace mvl {

namespace {

struct ByteTexts {
  // "0," .. "255,": each number with its comma, and its length.
  char text[256][4];
  unsigned char length[256];
  ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      const int n = std::snprintf(text[i], sizeof text[i], "%d", i);
      length[i] = static_cast<unsigned char>(n);
      // For 255, n is 3 and the comma replaces the terminator in the fourth byte, so an entry is
      // not a C string and needs `length`.
      if (n < 4) text[i][n] = ',';
    }
  }
};

}  // namespace

void EventSink::emit_serialized(std::string_view name, std::string payload_json) {
  Result<json::Value> payload = json::parse(payload_json);
  // Text that does not parse still gives an event, with null as its payload.
  emit(name, payload ? *payload : json::Value(nullptr));
}

void EventSink::emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
  emit_serialized(name, byte_array_json(bytes));
}

std::string byte_base64(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // Filling with '=' up front leaves the padding in place.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    *at++ = kDigits[(v >> 18) & 63];
    *at++ = kDigits[(v >> 12) & 63];
    *at++ = kDigits[(v >> 6) & 63];
    *at++ = kDigits[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero bits: the single byte 255 gives digits 63 and 48, so "/w==".
    const unsigned v = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0U);
    *at++ = kDigits[(v >> 18) & 63];
    *at++ = kDigits[(v >> 12) & 63];
    if (rest == 2) *at = kDigits[(v >> 6) & 63];
  }
  return out;
}

std::string byte_array_json(std::span<const unsigned char> bytes) {
  static const ByteTexts texts;
  // Room for the longest case, three digits and a comma per byte, plus the brackets. The fixed
  // four-byte copy below therefore stays inside the buffer even for the last number.
  std::string out(bytes.size() * 4 + 2, '\0');
  char* at = out.data();
  *at++ = '[';
  for (const unsigned char b : bytes) {
    std::memcpy(at, texts.text[b], 4);  // the number and a comma (or padding)
    at += texts.length[b] + 1;
  }
  // Stepping back lets the bracket overwrite the comma; empty input has none and gives "[]".
  if (!bytes.empty()) --at;  // the last comma
  *at++ = ']';
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::shared_ptr<const std::vector<EventHub::Subscription>> EventHub::current() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

void EventHub::emit(std::string_view name, const json::Value& payload) {
  const auto subscriptions = current();
  for (const Subscription& s : *subscriptions) {
    if (s.name == name) s.listener(payload);
  }
  front_end_.emit(name, payload);
}

void EventHub::emit_serialized(std::string_view name, std::string payload_json) {
  const auto subscriptions = current();
  const bool listened = std::any_of(subscriptions->begin(), subscriptions->end(),
                                    [&](const Subscription& s) { return s.name == name; });
  // The text is parsed only when somebody listens, and once for all listeners.
  if (listened) {
    Result<json::Value> parsed = json::parse(payload_json);
    const json::Value payload = parsed ? *parsed : json::Value(nullptr);
    for (const Subscription& s : *subscriptions) {
      if (s.name == name) s.listener(payload);
    }
  }
  front_end_.emit_serialized(name, std::move(payload_json));
}

void EventHub::emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
  const auto subscriptions = current();
  const bool listened = std::any_of(subscriptions->begin(), subscriptions->end(),
                                    [&](const Subscription& s) { return s.name == name; });
  if (listened) {
    json::Value payload = json::Value::array();
    for (const unsigned char b : bytes) payload.push_back(b);
    for (const Subscription& s : *subscriptions) {
      if (s.name == name) s.listener(payload);
    }
  }
  front_end_.emit_bytes(name, bytes);
}

void EventHub::subscribe(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  // Copying and replacing under one lock keeps two subscribers from losing each other's entry; a
  // running emit goes on with its old list.
  auto next = std::make_shared<std::vector<Subscription>>(*subscriptions_);
  next->push_back({std::move(name), std::move(listener)});
  subscriptions_ = std::move(next);
}

}  // namespace mvl
