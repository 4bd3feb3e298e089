#pragma once
// The events waiting for one web view, and the scripts that carry them
// there. Display-free: the desktop (desktop/gtk) keeps one outbox per
// bridged view and runs each script it hands out in that view.
//
// A view has at most one script in flight: `next_script` hands out the
// script for what waits (oldest first) and marks the outbox busy until
// `script_done`, which the desktop calls once the page has run the script.
// Until then events only wait here. A page that falls behind a stream (an
// agent's terminal output) therefore runs a few large scripts rather than
// thousands of small ones, and draws its frames between them.
//
// Byte events (`bytes`: the payload is raw bytes) of one name are joined
// while they wait: a byte event is appended to the latest waiting byte event
// of its name as long as only byte events follow that one, and it holds
// less than `max_joined` bytes. So no event ever overtakes an event of
// another kind (an agent's exit never comes before its output), and the
// bytes of one name keep their order; only byte streams of different names
// may pass each other, which their listeners cannot tell.
//
// A script carries the waiting events in order until their payloads pass
// `max_script` bytes (at least one event). Byte payloads go as base64 to
// `window.__mvlEmitBytes(name, base64)`, the others as the JSON text they
// are, read with `JSON.parse`, to `window.__mvlEmit(name, payload[,
// target])`. The script does nothing on a page without `window.__mvlEmit`.
//
// The payloads travel beside the script's text, as its arguments (`a0`,
// `a1`, ... in the order they are read), not within it: the engine reads a
// script's text before it runs it, and a string of megabytes in the text
// held the page for milliseconds that a string handed over as a value does
// not. A JSON text that is not valid UTF-8 (an argument must be) goes
// within the script's text instead, as it is.
//
// A JSON event larger than `max_part` bytes (a streamed line of megabytes)
// goes in parts, one script each, none with anything else: a page that
// reads one script of megabytes is held for as long as that takes, and
// nothing else waits for its parts meanwhile. Each part is a piece of the
// payload's JSON text, cut between UTF-8 sequences, as a string to
// `window.__mvlEmitPart(name, index, last, text[, target])` (index 0, 1, ...,
// `last` true on the final one, each piece an argument too); the page joins
// the pieces and hands the event on once the last has come
// (shared/ipc/events.ts).
//
// Not thread-safe: one thread (GTK's main thread) owns an outbox.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mvl {

struct OutboxEvent {
  std::string name;
  std::string payload;  // raw bytes when `bytes`, else one JSON value
  bool bytes = false;
  std::optional<std::string> target;  // handed to the page with a JSON event
  // Of a JSON event going in parts: the payload's bytes sent so far and
  // the parts that carried them.
  std::size_t sent = 0;
  std::size_t parts = 0;
};

// A script to run in the page, and the strings it reads: the body refers to
// `arguments[i]` by the name `a<i>` (the desktop hands them over by name).
struct OutboxScript {
  std::string body;
  std::vector<std::string> arguments;
};

inline constexpr std::size_t kOutboxMaxJoined = 512 * 1024;
// A page busy with a stream runs a script between two of its tasks, some
// tens of milliseconds apart: a script carries up to four joined events, so
// that the bytes it takes in keep up with those its terminal parses.
inline constexpr std::size_t kOutboxMaxScript = 2 * 1024 * 1024;
inline constexpr std::size_t kOutboxMaxPart = 256 * 1024;

class EventOutbox {
 public:
  explicit EventOutbox(std::size_t max_joined = kOutboxMaxJoined,
                       std::size_t max_script = kOutboxMaxScript,
                       std::size_t max_part = kOutboxMaxPart)
      : max_joined_(max_joined), max_script_(max_script), max_part_(max_part) {}

  void push(OutboxEvent event);

  // The script for the next waiting events, which it removes; none while a
  // script is in flight or nothing waits. Marks the outbox busy.
  std::optional<OutboxScript> next_script();
  // The script handed out last has run (or failed): the next may go.
  void script_done() { busy_ = false; }

  bool busy() const { return busy_; }
  std::size_t waiting() const { return events_.size(); }
  // Drops what waits and forgets the script in flight (a page that is gone).
  void clear();

 private:
  // The script of the next part of the large JSON event in front.
  OutboxScript part_script();
  bool in_parts(const OutboxEvent& event) const {
    return !event.bytes && event.payload.size() > max_part_;
  }

  std::size_t max_joined_;
  std::size_t max_script_;
  std::size_t max_part_;
  std::deque<OutboxEvent> events_;
  bool busy_ = false;
};

}  // namespace mvl
