/*
 * Runs coding agents in pseudo terminals and streams their output to the page as events. A start
 * ends the id's previous agent, settles program, workspace, arguments and environment, spawns the
 * terminal and gives it a pump thread that waits for room, reads and emits in turn. The page's
 * requests reach a session through the map in `AgentState`, while the pump works on the parts it
 * was handed: terminal, flow, scrollback and live flag. Where both locks are needed, the map's is
 * taken before the scrollback's. A session is released after the map is unlocked, because its
 * destructor joins the pump.
 */
#include "agent/terminals.h"

#include <atomic>
#include <cstdio>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/claude_runtime.h"
#include "agent/environment.h"
#include "agent/hooks.h"
#include "agent/transcripts.h"
#include "app/desktop_token_hook.h"
#include "app/event_names.h"
#include "app/task_pool.h"
#include "core/json.h"
#include "core/log.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "workspace/agent_files.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Takes the id's session out of the map; the caller releases it unlocked.
std::shared_ptr<AgentSession> take_session(AgentState& state, std::string_view id) {
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return nullptr;
  // Moved out before the erase, so that erasing destroys only an empty pointer and the session's
  // destructor does not run under the lock.
  std::shared_ptr<AgentSession> session = std::move(it->second);
  state.sessions.erase(it);
  return session;
}

// Keeps the newest output within twice the bound, trimmed to the bound.
void keep_recent(AgentScrollback& back, std::string_view bytes) {
  back.recent.append(bytes);
  // Trimming only past twice the bound spares a move of the buffer on each append: with a 1 MiB
  // bound, 2 MiB + 10 bytes drops the oldest 1 MiB + 10, and the next trim is another 1 MiB away.
  if (back.recent.size() > 2 * kAgentScrollback) {
    back.recent.erase(0, back.recent.size() - kAgentScrollback);
    back.trimmed = true;
  }
}

// What a page that attaches draws: a reset, then the kept output from its
// first whole line (a cut sequence would show as stray text).
std::string replay_of(const AgentScrollback& back) {
  std::string_view kept = back.recent;
  if (back.trimmed) {
    const std::size_t line = kept.find('\n');
    // After a trim, "ab\ncd" replays as "cd"; with no newline in the kept bytes, only the reset is
    // sent.
    kept.remove_prefix(line == std::string_view::npos ? kept.size() : line + 1);
  }
  // Two literals, because in "\x1bc" the hex escape would take the "c" as a further digit.
  std::string replay =
      "\x1b"
      "c";
  replay.append(kept);
  return replay;
}

void emit_output(CommandContext& ctx, const std::string& id, std::string_view bytes) {
  const auto* first = reinterpret_cast<const unsigned char*>(bytes.data());
  ctx.events.emit_bytes(events::agent_output(id), {first, bytes.size()});
}

void pump_agent_output(CommandContext& ctx, std::shared_ptr<PtyChild> terminal,
                       std::shared_ptr<OutputFlow> flow, std::shared_ptr<AgentScrollback> back,
                       const std::optional<std::string>& session_id, const fs::path& cwd,
                       const std::shared_ptr<std::atomic<bool>>& live) {
  // Lowers the flag on every way out, and only after the hooks below have returned, so
  // `claude_session_running` still answers true while they work on the session.
  struct LowerOnExit {
    const std::shared_ptr<std::atomic<bool>>& flag;
    ~LowerOnExit() { flag->store(false); }
  } lower{live};
  // With a batch of 65536 and chunks of 4096, further reads stop once n exceeds 61440, so each
  // read is offered a whole chunk of free space.
  std::vector<char> batch(kAgentOutputBatch);
  while (flow->wait_for_room()) {
    std::size_t n = terminal->read(std::span<char>(batch.data(), kAgentReadChunk));
    if (n == 0) break;
    // What the agent wrote meanwhile goes in the same event.
    while (n + kAgentReadChunk <= batch.size()) {
      const std::size_t more =
          terminal->read_waiting(std::span<char>(batch.data() + n, kAgentReadChunk));
      if (more == 0) break;
      n += more;
    }
    // Counted before the event goes out, so that the page cannot acknowledge these bytes before
    // the flow knows of them.
    flow->sent(n);
    std::lock_guard lock(back->mutex);
    keep_recent(*back, {batch.data(), n});
    emit_output(ctx, back->id, {batch.data(), n});
  }
  (void)terminal->try_reap();
  {
    // Set and emitted under one lock: an attach sees either a running agent, and the exit event
    // follows its replay, or an ended one, and it sends the exit event itself.
    std::lock_guard lock(back->mutex);
    back->ended = true;
    ctx.events.emit(events::agent_exit(back->id), nullptr);
  }
  if (!session_id) return;
  if (auto* distill = ctx.states.find<MemoryDistillHook>(); distill && distill->run) {
    distill->run(ctx, *session_id, cwd);
  }
  if (auto* harvest = ctx.states.find<FrictionHarvestHook>(); harvest && harvest->run) {
    harvest->run(ctx, *session_id, cwd, "project");
  }
}

// The claude arguments that hand over the knowledge server, when signed in
// with the portal profile; updates the attached set either way.
std::optional<std::string> mcp_config_argument(CommandContext& ctx, const AppConfig& config,
                                               std::string_view agent_id) {
  // Stays empty without a token, with another profile, without a data folder or when writing the
  // file fails; the agent then starts without the knowledge server.
  std::optional<std::string> argument;
  auto* token_hook = ctx.states.find<DesktopTokenHook>();
  std::optional<std::string> token =
      token_hook && token_hook->get ? token_hook->get(config.dashboard_url) : std::nullopt;
  if (token && config.backend_profile == "portal") {
    if (std::optional<fs::path> data = app_data_dir()) {
      Result<std::string> path = write_mcp_config(*data, config.dashboard_url, *token);
      if (path.ok()) {
        argument = "--mcp-config=" + *path;
      } else {
        log_line("[agent] mcp config: {}", path.error());
      }
    }
  }
  if (auto* attached = ctx.states.find<AttachedAgents>()) {
    set_agent_cwd_active(*attached, agent_id, argument.has_value());
  }
  return argument;
}

// Moves the running agent of a Claude session stored under another id to
// `id`; the id it had, or nothing when no other agent runs the session.
std::optional<std::string> move_running_session(AgentState& state, std::string_view session_id,
                                                const std::string& id) {
  // The map stays locked through search and move, so no other call finds the session under neither
  // id or under both.
  std::lock_guard lock(state.mutex);
  for (auto it = state.sessions.begin(); it != state.sessions.end(); ++it) {
    AgentSession& session = *it->second;
    if (it->first == id || session.claude_session != session_id) continue;
    std::lock_guard back(session.scrollback->mutex);
    // An agent whose output has ended is passed over, so the caller goes on to start a new one for
    // the session.
    if (session.scrollback->ended) continue;
    std::string from = it->first;
    // Changed under the scrollback's lock, which the pump holds while emitting, so each event goes
    // out wholly under the old id or the new one.
    session.scrollback->id = id;
    // Keeps the session alive across the erase; otherwise its destructor could run here, joining a
    // pump that may be waiting for the very locks held.
    std::shared_ptr<AgentSession> moved = std::move(it->second);
    state.sessions.erase(it);
    state.sessions[id] = std::move(moved);
    return from;
  }
  return std::nullopt;
}

}  // namespace

fs::path agent_working_folder(const fs::path& root, const std::optional<std::string>& cwd) {
  if (!cwd || cwd->empty()) return root;
  const fs::path wanted{*cwd};
  // With an error code, a path that cannot be examined counts as no folder and yields the root
  // instead of an exception.
  std::error_code ec;
  if (!fs::is_directory(wanted, ec)) return root;
  if (wanted == root || is_within_root(root, wanted)) return wanted;
  return root;
}

Result<AgentStartAnswer> start_agent(CommandContext& ctx, AgentState& state,
                                     const AgentStartRequest& request) {
  // 1. The tab's previous agent ends first, whatever happens next.
  take_session(state, request.id).reset();

  // 2. The program.
  std::string program;
  // Set only for claude and only from a non-empty id; without it the pump calls no hooks when the
  // output ends.
  std::optional<std::string> session_id;
  const bool claude = request.tool == "claude";
  if (claude) {
    if (request.session_id && !request.session_id->empty()) {
      if (!valid_session_id(*request.session_id)) return Error{kBadSessionId};
      session_id = *request.session_id;
      // Never a second agent on one transcript: the running one moves here.
      if (std::optional<std::string> from = move_running_session(state, *session_id, request.id)) {
        // The moved agent gets the new tab's size and a replay of its output; if it was stopped
        // since the move, the attach error is returned.
        MVL_TRY(attach_agent(ctx, state, request.id, request.size));
        return AgentStartAnswer{true, std::move(from)};
      }
    }
    Result<Result<ClaudeBinary>> found =
        run_blocking(ctx.pool, [&ctx]() { return ensure_claude_binary(ctx); });
    // The outer result tells whether the pool ran the task, the inner one whether a claude binary
    // was found or installed.
    if (!found.ok()) return found.error_record().prefixed("thread_failed: ");
    if (!found->ok()) return std::move(*found).take_error();
    program = (*found)->path.string();
  } else if (request.tool == "codex") {
    std::optional<std::string> codex = find_in_path("codex");
    if (!codex) return Error{"tool_not_found: " + request.tool};
    program = *codex;
  } else {
    return Error{"tool_not_found: " + request.tool};
  }

  // 3. The workspace.
  const AppConfig config = ctx.config.load();
  std::error_code ec;
  if (config.workspace_root.empty() || !fs::is_directory(config.workspace_root, ec)) {
    return Error{kNoWorkspaceChosen};
  }

  // 5.-8. Working folder, command line, environment.
  PtyCommand command;
  command.program = program;
  command.size = request.size;
  command.cwd = agent_working_folder(config.workspace_root, request.cwd);
  EnvPairs vars;
  if (claude) {
    command.args = {"--permission-mode", "auto"};
    if (session_id) {
      // A session that already has a transcript is resumed; otherwise the given id is assigned to
      // a new session.
      command.args.push_back(transcript_exists(*session_id) ? "--resume" : "--session-id");
      command.args.push_back(*session_id);
    }
    if (std::optional<std::string> mcp = mcp_config_argument(ctx, config, request.id)) {
      command.args.push_back(*mcp);
    }
    vars = {{"DISABLE_AUTOUPDATER", "1"}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
  }
  // Added after the claude pairs, because their assignment replaces the whole list.
  vars.emplace_back("TERM", "xterm-256color");
  command.env = terminal_agent_env(vars);

  // 4., 9., 10. The terminal and the program on it.
  MVL_ASSIGN_OR_RETURN(std::shared_ptr<PtyChild> terminal, PtyChild::spawn(command));

  // 11. The output pump.
  auto session = std::make_shared<AgentSession>();
  {
    std::lock_guard lock(state.mutex);
    // The window is read under the state's lock, and the flow is replaced before the pump starts,
    // so both sides share the same object.
    session->flow = std::make_shared<OutputFlow>(state.output_window);
  }
  session->terminal = terminal;
  session->claude_session = session_id.value_or("");
  session->tool = request.tool;
  session->cwd = request.cwd.value_or("");
  session->label = request.label.value_or("");
  // Must be set before the thread starts, since the pump takes its event names from here.
  session->scrollback->id = request.id;
  try {
    // The pump gets shared parts rather than the session itself: a pump that owned the session
    // could end up running the destructor that joins it. `ctx` goes by reference and must outlive
    // the thread.
    session->pump = std::thread(pump_agent_output, std::ref(ctx), terminal, session->flow,
                                session->scrollback, session_id, *command.cwd, session->live);
  } catch (const std::system_error& e) {
    return Error{std::string("agent output thread: ") + e.what()};  // the session stops the child
  }

  // 12. Stored; an entry that a start running alongside stored meanwhile
  // is ended too, so no agent is ever left without its tab.
  std::shared_ptr<AgentSession> replaced;
  {
    std::lock_guard lock(state.mutex);
    auto& slot = state.sessions[request.id];
    // Usually the slot is new and yields null. If two starts for "a" overlap, the later one to
    // store takes out the earlier session, which ends when `replaced` is destroyed, after the
    // unlock.
    replaced = std::exchange(slot, std::move(session));
  }
  return AgentStartAnswer{};
}

std::vector<AgentListing> list_agents(AgentState& state) {
  std::vector<AgentListing> out;
  std::lock_guard lock(state.mutex);
  for (const auto& [id, session] : state.sessions) {
    AgentListing listing;
    listing.id = id;
    listing.tool = session->tool;
    auto text = [](const std::string& value) {
      return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    listing.cwd = text(session->cwd);
    listing.session_id = text(session->claude_session);
    listing.label = text(session->label);
    std::lock_guard back(session->scrollback->mutex);
    // Turns false as soon as the exit event is sent, even while the pump still runs its hooks.
    listing.running = !session->scrollback->ended;
    out.push_back(std::move(listing));
  }
  return out;
}

Status attach_agent(CommandContext& ctx, AgentState& state, std::string_view id, PtySize size) {
  std::shared_ptr<AgentSession> session;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return Error{kAgentNotFound};
    // The copy keeps the session usable after the unlock, even if a stop removes it from the map
    // meanwhile.
    session = it->second;
  }
  // The size first, so the agent's redraw fits the new page.
  (void)session->terminal->resize(size);
  // Restarted before the replay is counted, so bytes the former page never acknowledged do not
  // hold back the new one.
  session->flow->restart();
  bool ended = false;
  {
    AgentScrollback& back = *session->scrollback;
    std::lock_guard lock(back.mutex);
    const std::string replay = replay_of(back);
    // The replay counts like any output: the 2-byte reset and 500 kept bytes make 502 for the page
    // to acknowledge.
    session->flow->sent(replay.size());
    emit_output(ctx, back.id, replay);
    if (back.ended) ctx.events.emit(events::agent_exit(back.id), nullptr);
    ended = back.ended;
  }
  if (!ended) session->terminal->redraw();
  return ok_status();
}

Status input_agent(AgentState& state, std::string_view id, std::string_view data) {
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return ok_status();
  // Written under the map's lock, so a stop cannot take the session away during the write.
  return it->second->terminal->write_all(data);
}

void acknowledge_agent_output(AgentState& state, std::string_view id, std::uint64_t bytes) {
  std::shared_ptr<OutputFlow> flow;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return;
    // Only the flow is copied out, so the map is already unlocked when the pump is told of the
    // room.
    flow = it->second->flow;
  }
  flow->acknowledge(bytes);
}

Status resize_agent(AgentState& state, std::string_view id, PtySize size) {
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return ok_status();
  return it->second->terminal->resize(size);
}

// `take_session` has unlocked by the time the reset runs the destructor, so waiting for the pump
// holds up no other call; an unknown id gives null, and resetting that does nothing.
void stop_agent(AgentState& state, std::string_view id) { take_session(state, id).reset(); }

std::size_t stop_all_agents(AgentState& state) {
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions;
  {
    std::lock_guard lock(state.mutex);
    // Swapping empties the shared map in one step, and the stops and joins then run without its
    // lock.
    sessions.swap(state.sessions);
  }
  for (auto& entry : sessions) entry.second->terminal->stop();  // all at once, then join
  const std::size_t stopped = sessions.size();
  // Runs the destructors, each of which closes its flow before joining, so a pump waiting for room
  // can finish too.
  sessions.clear();
  return stopped;
}

AgentStatus agent_status(std::string_view tool) {
  AgentStatus status;
  status.tool = std::string(tool);
  if (tool == "claude") {
    // The installed runtime comes before PATH. This only looks, whereas `start_agent` goes through
    // `ensure_claude_binary`; a tool other than these two is reported as not found.
    if (std::optional<fs::path> pinned = installed_claude_runtime()) {
      status.path = pinned->string();
    } else {
      status.path = find_in_path("claude");
    }
  } else if (tool == "codex") {
    status.path = find_in_path("codex");
  }
  status.found = status.path.has_value();
  return status;
}

bool claude_session_running(AgentState& state, std::string_view session_id) {
  std::lock_guard lock(state.mutex);
  for (const auto& [id, session] : state.sessions) {
    // Expects a non-empty id: agents without a session store an empty string here, which an empty
    // argument would match.
    if (session->claude_session == session_id && session->live->load()) return true;
  }
  return false;
}

}  // namespace mvl
