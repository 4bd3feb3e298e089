#pragma once
// Agent terminals: the coding agents (`claude`, `codex`) running in pseudo
// terminals that this program owns (os/pty.h), one per terminal tab, keyed
// by the tab's agent id in `AgentState`.
//
// `start_agent` ends the id's previous agent first (also when the new start
// then fails), finds the program, checks the workspace and the session id,
// builds the command line, working folder and environment, starts the
// program and its output pump, and stores the session:
//
//   claude  --permission-mode auto [--resume|--session-id <sid>]
//           [--mcp-config=<data>/mcp/mervoline.json]
//           DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1
//   codex   (no arguments; the session id is not used)
//   both    TERM=xterm-256color, the login shell's pairs, our folder first
//           on PATH, working folder: `cwd` when it is the workspace root or
//           an existing folder inside it, else the root
//
// The pump reads at most 4096 bytes at a time. What it reads goes out at
// once as "agent-output:<id>" (the bytes as an array of numbers), joined
// with what else the agent has written meanwhile (read without waiting, up
// to `kAgentOutputBatch` bytes an event), so a busy agent sends a few large
// events instead of many small ones and an idle one's bytes are not held
// back. Once the page acknowledges the bytes its terminal has parsed
// (`acknowledge_agent_output`), the pump stops reading while more than a
// window of its output waits there (agent/output_flow.h). When the output
// ends it emits "agent-exit:<id>" (null), then, for a claude agent started
// with a session id, calls the memory-distillation and friction-harvest
// hooks (agent/hooks.h). It never touches `AgentState`.
//
// The pump also keeps the newest `kAgentScrollback` bytes (at most twice
// that) for a page that comes back: `attach_agent` (a reloaded dashboard's
// tab, by the id `list_agents` gave) sets the terminal's size, starts the
// output flow afresh for the new page and emits, in order with the pump's
// events, "agent-output:<id>" with a full reset of the terminal ("\x1bc")
// and the kept output from its first whole line, then "agent-exit:<id>"
// when the output has ended; the agent is asked to draw its screen again.
//
// One agent per Claude session: `start_agent` with the session id of an
// agent that still runs under another id starts nothing; that agent moves
// to the new id (its events go out under it from then on) and is attached
// there, and the answer names the id it left.
//
// `input_agent`, `resize_agent`, `acknowledge_agent_output` and
// `stop_agent` do nothing for an unknown id. An ended agent stays stored until it is stopped or
// started again.
//
// Errors (texts the front end shows):
//   "tool_not_found: <tool>"   not "claude"/"codex" (exactly), or codex not on PATH
//   "thread_failed: <text>"    the blocking lookup of claude failed
//   "bad_session_id"           a session id that could be read as an option
//                              or holds other than letters, digits and "-"
//   "Brak wybranego workspace" the workspace root is not an existing folder
//   "agent_not_found"          (attach) no agent is stored under the id
//   the runtime's, the terminal's or the system's texts otherwise
//
// Called by the agent command topic; any thread (start blocks while claude
// is installed).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/states.h"
#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "os/pty.h"

namespace mvl {

inline constexpr const char* kNoWorkspaceChosen = "Brak wybranego workspace";
inline constexpr std::size_t kAgentReadChunk = 4096;
inline constexpr std::size_t kAgentOutputBatch = 64 * 1024;
inline constexpr std::size_t kAgentScrollback = 1024 * 1024;
inline constexpr const char* kAgentNotFound = "agent_not_found";

struct AgentStartRequest {
  std::string id;
  std::string tool;
  PtySize size;
  std::optional<std::string> cwd;
  std::optional<std::string> session_id;
  std::optional<std::string> label;
};

// What `start_agent` did: started a new agent, or attached the id to the
// agent of the same Claude session that ran under `from`.
struct AgentStartAnswer {
  bool attached = false;
  std::optional<std::string> from;

  bool operator==(const AgentStartAnswer&) const = default;
};

constexpr auto json_record(AgentStartAnswer*) {
  using namespace json::fields;
  using R = AgentStartAnswer;
  return record("AgentStartAnswer", required("attached", &R::attached), required("from", &R::from));
}

// A stored agent terminal, for a page that shows its tab again.
struct AgentListing {
  std::string id;
  std::string tool;
  std::optional<std::string> cwd;
  std::optional<std::string> session_id;
  std::optional<std::string> label;
  bool running = false;  // its output has not ended

  bool operator==(const AgentListing&) const = default;
};

constexpr auto json_record(AgentListing*) {
  using namespace json::fields;
  using R = AgentListing;
  return record("AgentListing", required("id", &R::id), required("tool", &R::tool),
                required("cwd", &R::cwd), required("sessionId", &R::session_id),
                required("label", &R::label), required("running", &R::running));
}

struct AgentStatus {
  std::string tool;
  bool found = false;
  std::optional<std::string> path;

  bool operator==(const AgentStatus&) const = default;
};

constexpr auto json_record(AgentStatus*) {
  using namespace json::fields;
  using R = AgentStatus;
  return record("AgentStatus", required("tool", &R::tool), required("found", &R::found),
                required("path", &R::path));
}

Result<AgentStartAnswer> start_agent(CommandContext& ctx, AgentState& state,
                                     const AgentStartRequest& request);
// The stored agents, by id.
std::vector<AgentListing> list_agents(AgentState& state);
Status attach_agent(CommandContext& ctx, AgentState& state, std::string_view id, PtySize size);
Status input_agent(AgentState& state, std::string_view id, std::string_view data);
Status resize_agent(AgentState& state, std::string_view id, PtySize size);
// The page's terminal has parsed `bytes` more of the id's output.
void acknowledge_agent_output(AgentState& state, std::string_view id, std::uint64_t bytes);
void stop_agent(AgentState& state, std::string_view id);
// Stops every agent (the application's shutdown): after it no agent
// program and no output pump is left. Returns how many were stopped.
std::size_t stop_all_agents(AgentState& state);
AgentStatus agent_status(std::string_view tool);

// The working folder of an agent: `cwd` when it is an existing folder that
// is `root` itself or inside it, else `root`.
std::filesystem::path agent_working_folder(const std::filesystem::path& root,
                                           const std::optional<std::string>& cwd);

}  // namespace mvl
