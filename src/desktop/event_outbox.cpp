/*
 * Joins events as they are pushed, then turns the front of the queue into script text and
 * arguments. next_script batches small events or passes a large JSON event to part_script, which
 * leaves it in front with its progress until the last piece.
 */
#include "desktop/event_outbox.h"

#include <algorithm>
#include <span>

#include "app/events.h"
#include "core/json.h"
#include "core/unicode.h"

namespace mvl {

void EventOutbox::push(OutboxEvent event) {
  if (event.bytes) {
    for (auto it = events_.rbegin(); it != events_.rend() && it->bytes; ++it) {
      if (it->name != event.name) continue;
      // Stops at the nearest event of the name even when it is full, since filling an older one
      // would reorder the bytes. The size is tested before appending, so 500 KiB plus 100 KiB
      // gives 600 KiB despite the default limit.
      if (it->payload.size() >= max_joined_) break;
      it->payload += event.payload;
      return;
    }
  }
  events_.push_back(std::move(event));
}

namespace {

// Adds `text` to the script's arguments and its name to the body.
void add_argument(OutboxScript& script, std::string text) {
  script.body += 'a';
  script.body += std::to_string(script.arguments.size());
  script.arguments.push_back(std::move(text));
}

}  // namespace

OutboxScript EventOutbox::part_script() {
  OutboxEvent& event = events_.front();
  const std::string& payload = event.payload;
  // With a limit of 4 and `abc` before a three-byte character, the cut moves back from 4 to 3, so
  // that character goes whole in the next piece.
  std::size_t end = std::min(payload.size(), event.sent + max_part_);
  // Back to the start of a UTF-8 sequence, never before the piece's first.
  while (end < payload.size() && end > event.sent + 1 &&
         (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) {
    --end;
  }
  const bool last = end == payload.size();
  const std::string_view piece = std::string_view(payload).substr(event.sent, end - event.sent);
  OutboxScript script;
  std::string& body = script.body;
  body += "if(window.__mvlEmitPart){window.__mvlEmitPart(";
  body += json::quote(event.name);
  body += ',';
  body += std::to_string(event.parts);
  body += last ? ",true," : ",false,";
  if (unicode::is_valid_utf8(piece)) {
    add_argument(script, std::string(piece));
  } else {
    body += json::quote(piece);
  }
  if (event.target) {
    body += ',';
    body += json::quote(*event.target);
  }
  body += ");}";
  event.sent = end;
  ++event.parts;
  if (last) events_.pop_front();
  return script;
}

std::optional<OutboxScript> EventOutbox::next_script() {
  if (busy_ || events_.empty()) return std::nullopt;
  busy_ = true;
  if (in_parts(events_.front())) return part_script();
  std::size_t count = 0;
  std::size_t size = 0;
  // The first event is taken whatever its size, so a large byte event cannot stall the queue. By
  // default four payloads of 512 KiB fit exactly and a fifth waits.
  while (count < events_.size() && !in_parts(events_[count]) &&
         (count == 0 || size + events_[count].payload.size() <= max_script_)) {
    size += events_[count].payload.size();
    ++count;
  }
  OutboxScript script;
  std::string& body = script.body;
  body += "if(window.__mvlEmit){";
  for (std::size_t i = 0; i < count; ++i) {
    OutboxEvent& event = events_[i];
    if (event.bytes) {
      body += "window.__mvlEmitBytes(";
      body += json::quote(event.name);
      body += ',';
      const auto* first = reinterpret_cast<const unsigned char*>(event.payload.data());
      add_argument(script,
                   byte_base64(std::span<const unsigned char>(first, event.payload.size())));
      body += ");";
    } else {
      body += "window.__mvlEmit(";
      body += json::quote(event.name);
      body += ',';
      if (event.payload.empty()) {
        // JSON.parse would throw on an empty text and stop the script before its later events.
        body += "null";
      } else if (unicode::is_valid_utf8(event.payload)) {
        body += "JSON.parse(";
        add_argument(script, std::move(event.payload));
        body += ')';
      } else {
        // A whole JSON value can stand as a script expression; a part is only a fragment, so
        // part_script quotes it.
        body += event.payload;
      }
      if (event.target) {
        body += ',';
        body += json::quote(*event.target);
      }
      body += ");";
    }
  }
  body += '}';
  // Erased only now, because the loop reads the events in place and moves payloads out of them.
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
  return script;
}

void EventOutbox::clear() {
  events_.clear();
  busy_ = false;
}

}  // namespace mvl
