#include "desktop/event_outbox.h"

#include <algorithm>
#include <span>

#include "app/events.h"
#include "core/json.h"

namespace mvl {

void EventOutbox::push(OutboxEvent event) {
  if (event.bytes) {
    for (auto it = events_.rbegin(); it != events_.rend() && it->bytes; ++it) {
      if (it->name != event.name) continue;
      if (it->payload.size() >= max_joined_) break;
      it->payload += event.payload;
      return;
    }
  }
  events_.push_back(std::move(event));
}

std::string EventOutbox::part_script() {
  OutboxEvent& event = events_.front();
  const std::string& payload = event.payload;
  std::size_t end = std::min(payload.size(), event.sent + max_part_);
  // Back to the start of a UTF-8 sequence, never before the piece's first.
  while (end < payload.size() && end > event.sent + 1 &&
         (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) {
    --end;
  }
  const bool last = end == payload.size();
  std::string script;
  script.reserve(end - event.sent + event.name.size() + 96);
  script += "if(window.__mvlEmitPart){window.__mvlEmitPart(";
  script += json::quote(event.name);
  script += ',';
  script += std::to_string(event.parts);
  script += last ? ",true," : ",false,";
  script += json::quote(std::string_view(payload).substr(event.sent, end - event.sent));
  if (event.target) {
    script += ',';
    script += json::quote(*event.target);
  }
  script += ");}";
  event.sent = end;
  ++event.parts;
  if (last) events_.pop_front();
  return script;
}

std::optional<std::string> EventOutbox::next_script() {
  if (busy_ || events_.empty()) return std::nullopt;
  busy_ = true;
  if (in_parts(events_.front())) return part_script();
  std::size_t count = 0;
  std::size_t size = 0;
  while (count < events_.size() && !in_parts(events_[count]) &&
         (count == 0 || size + events_[count].payload.size() <= max_script_)) {
    size += events_[count].payload.size();
    ++count;
  }
  std::string script;
  script.reserve(size * 4 / 3 + count * 64 + 32);
  script += "if(window.__mvlEmit){";
  for (std::size_t i = 0; i < count; ++i) {
    const OutboxEvent& event = events_[i];
    if (event.bytes) {
      script += "window.__mvlEmitBytes(";
      script += json::quote(event.name);
      script += ",\"";
      const auto* first = reinterpret_cast<const unsigned char*>(event.payload.data());
      script += byte_base64(std::span<const unsigned char>(first, event.payload.size()));
      script += "\");";
    } else {
      script += "window.__mvlEmit(";
      script += json::quote(event.name);
      script += ',';
      script += event.payload.empty() ? "null" : event.payload;
      if (event.target) {
        script += ',';
        script += json::quote(*event.target);
      }
      script += ");";
    }
  }
  script += '}';
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
  return script;
}

void EventOutbox::clear() {
  events_.clear();
  busy_ = false;
}

}  // namespace mvl
