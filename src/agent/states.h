#pragma once
// The agent runtime's shared states: running agent terminals and running
// transcript tails, each by id, each behind its own lock. Added to the
// application's states by the agent runtime (agent/subsystem.h).
//
// An `AgentSession` owns its terminal and the thread that pumps the
// terminal's output into events (agent/terminals.h), held back while the
// page lags (agent/output_flow.h). Releasing a session
// ends the terminal's process group (os/pty.h) and joins the pump, so no
// session outlives its program and no pump outlives the application; as
// that may take up to 2 s, callers take a session out of the map under the
// lock and release it after unlocking.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/output_flow.h"
#include "os/pty.h"

namespace mvl {

// The recent output of one agent terminal, kept for a page that attaches
// to it again (a reloaded dashboard), and the id its events go out under.
// The pump appends and emits under `mutex`, so a replay emitted under it
// falls between two of the pump's events, never inside one.
struct AgentScrollback {
  std::mutex mutex;
  std::string id;        // "agent-output:<id>", "agent-exit:<id>"
  std::string recent;    // the newest output, at most twice the bound
  bool trimmed = false;  // older output was dropped from `recent`
  bool ended = false;    // the output has ended ("agent-exit" sent)
};

// One running (or ended but not yet stopped) agent terminal.
struct AgentSession {
  std::shared_ptr<PtyChild> terminal;  // input, resize, stop
  std::thread pump;                    // reads `terminal`, emits its events
  // The pump's output held to what the page has parsed.
  std::shared_ptr<OutputFlow> flow = std::make_shared<OutputFlow>();
  // The Claude session the terminal runs (empty for none), and whether its
  // output has not ended yet (lowered by the pump once the end-of-session
  // hooks were called).
  std::string claude_session;
  // What a page needs to show the terminal's tab again.
  std::string tool;
  std::string cwd;    // as the page asked (may be empty)
  std::string label;  // the tab's label (may be empty)
  std::shared_ptr<AgentScrollback> scrollback = std::make_shared<AgentScrollback>();
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);

  AgentSession() = default;
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;
  ~AgentSession() {
    flow->close();
    if (terminal) terminal->stop();
    if (pump.joinable()) pump.join();
  }
};

struct TranscriptTail;  // one running transcript tail

struct AgentState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions;
  // The window of output a page may lag behind by (agent/output_flow.h),
  // for the agents started from now on.
  std::size_t output_window = kAgentOutputWindow;
};

// Whether a registered terminal still runs this Claude session.
bool claude_session_running(AgentState& state, std::string_view session_id);

struct TranscriptState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TranscriptTail>, std::less<>> tails;
};

}  // namespace mvl
