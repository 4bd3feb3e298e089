#pragma once
// The agent runtime's shared states: running agent terminals and running
// transcript tails, each by id, each behind its own lock. Added to the
// application's states by the agent runtime (agent/subsystem.h).

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mvl {

struct AgentSession;    // one running agent terminal
struct TranscriptTail;  // one running transcript tail

struct AgentState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions;
};

struct TranscriptState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TranscriptTail>, std::less<>> tails;
};

}  // namespace mvl
