#pragma once
// The flow of one agent terminal's output to the page that draws it.
//
// The output pump (agent/terminals.h) hands the page every byte the agent
// writes; the page's terminal parses them at its own pace and acknowledges
// the bytes it has parsed (`agent_ack`). Once the page has acknowledged
// anything, the pump holds at most `window` bytes sent and not yet
// acknowledged: it stops reading the terminal while the page lags, so the
// agent waits on its writes as it would on any terminal, and neither the
// program nor the page holds more than the window of the agent's output.
// A consumer that never acknowledges (a console run, a test's event sink)
// gets the stream as it comes.
//
// Thread-safe: the pump waits and counts on its thread, the page's
// acknowledgements arrive on the command threads, `close` (the session's
// end) on any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mvl {

inline constexpr std::size_t kAgentOutputWindow = 4 * 1024 * 1024;

class OutputFlow {
 public:
  explicit OutputFlow(std::size_t window = kAgentOutputWindow) : window_(window) {}

  // Waits while the window is full; false once the flow is closed.
  bool wait_for_room();
  // Counts bytes handed to the page.
  void sent(std::size_t bytes);
  // The page has parsed `bytes` more of the output. More than was sent
  // counts as all of it.
  void acknowledge(std::uint64_t bytes);
  // Ends every wait, now and later.
  void close();
  // A new page takes over (the one that acknowledged before is gone): the
  // counts start again from nothing and the flow waits for its first
  // acknowledgement before it holds anything back.
  void restart();

  // Bytes sent and not yet acknowledged.
  std::uint64_t unacknowledged() const;

 private:
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t sent_ = 0;
  std::uint64_t acknowledged_ = 0;
  bool armed_ = false;  // the page has acknowledged something
  bool closed_ = false;
};

}  // namespace mvl
