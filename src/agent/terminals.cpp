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
  std::shared_ptr<AgentSession> session = std::move(it->second);
  state.sessions.erase(it);
  return session;
}

void pump_agent_output(CommandContext& ctx, std::shared_ptr<PtyChild> terminal,
                       std::shared_ptr<OutputFlow> flow, const std::string& output_event,
                       const std::string& exit_event, const std::optional<std::string>& session_id,
                       const fs::path& cwd, const std::shared_ptr<std::atomic<bool>>& live) {
  struct LowerOnExit {
    const std::shared_ptr<std::atomic<bool>>& flag;
    ~LowerOnExit() { flag->store(false); }
  } lower{live};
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
    flow->sent(n);
    const auto* first = reinterpret_cast<const unsigned char*>(batch.data());
    ctx.events.emit_bytes(output_event, {first, n});
  }
  (void)terminal->try_reap();
  ctx.events.emit(exit_event, nullptr);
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

}  // namespace

fs::path agent_working_folder(const fs::path& root, const std::optional<std::string>& cwd) {
  if (!cwd || cwd->empty()) return root;
  const fs::path wanted{*cwd};
  std::error_code ec;
  if (!fs::is_directory(wanted, ec)) return root;
  if (wanted == root || is_within_root(root, wanted)) return wanted;
  return root;
}

Status start_agent(CommandContext& ctx, AgentState& state, const AgentStartRequest& request) {
  // 1. The tab's previous agent ends first, whatever happens next.
  take_session(state, request.id).reset();

  // 2. The program.
  std::string program;
  std::optional<std::string> session_id;
  const bool claude = request.tool == "claude";
  if (claude) {
    if (request.session_id && !request.session_id->empty()) {
      if (!valid_session_id(*request.session_id)) return Error{kBadSessionId};
      session_id = *request.session_id;
    }
    Result<Result<ClaudeBinary>> found =
        run_blocking(ctx.pool, [&ctx]() { return ensure_claude_binary(ctx); });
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
      command.args.push_back(transcript_exists(*session_id) ? "--resume" : "--session-id");
      command.args.push_back(*session_id);
    }
    if (std::optional<std::string> mcp = mcp_config_argument(ctx, config, request.id)) {
      command.args.push_back(*mcp);
    }
    vars = {{"DISABLE_AUTOUPDATER", "1"}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
  }
  vars.emplace_back("TERM", "xterm-256color");
  command.env = terminal_agent_env(vars);

  // 4., 9., 10. The terminal and the program on it.
  MVL_ASSIGN_OR_RETURN(std::shared_ptr<PtyChild> terminal, PtyChild::spawn(command));

  // 11. The output pump.
  auto session = std::make_shared<AgentSession>();
  {
    std::lock_guard lock(state.mutex);
    session->flow = std::make_shared<OutputFlow>(state.output_window);
  }
  session->terminal = terminal;
  session->claude_session = session_id.value_or("");
  try {
    session->pump = std::thread(pump_agent_output, std::ref(ctx), terminal, session->flow,
                                events::agent_output(request.id), events::agent_exit(request.id),
                                session_id, *command.cwd, session->live);
  } catch (const std::system_error& e) {
    return Error{std::string("agent output thread: ") + e.what()};  // the session stops the child
  }

  // 12. Stored; an entry that a start running alongside stored meanwhile
  // is ended too, so no agent is ever left without its tab.
  std::shared_ptr<AgentSession> replaced;
  {
    std::lock_guard lock(state.mutex);
    auto& slot = state.sessions[request.id];
    replaced = std::exchange(slot, std::move(session));
  }
  return ok_status();
}

Status input_agent(AgentState& state, std::string_view id, std::string_view data) {
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return ok_status();
  return it->second->terminal->write_all(data);
}

void acknowledge_agent_output(AgentState& state, std::string_view id, std::uint64_t bytes) {
  std::shared_ptr<OutputFlow> flow;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return;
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

void stop_agent(AgentState& state, std::string_view id) { take_session(state, id).reset(); }

std::size_t stop_all_agents(AgentState& state) {
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions;
  {
    std::lock_guard lock(state.mutex);
    sessions.swap(state.sessions);
  }
  for (auto& entry : sessions) entry.second->terminal->stop();  // all at once, then join
  const std::size_t stopped = sessions.size();
  sessions.clear();
  return stopped;
}

AgentStatus agent_status(std::string_view tool) {
  AgentStatus status;
  status.tool = std::string(tool);
  if (tool == "claude") {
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
    if (session->claude_session == session_id && session->live->load()) return true;
  }
  return false;
}

}  // namespace mvl
