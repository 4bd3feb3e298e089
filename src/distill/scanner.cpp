/*
 * Walks the recent agent sessions on disk, harvests friction from the Claude ones and hands
 * sessions to the digest pool. A timer pass or a request both end in scan, where the running flag
 * in FrictionScanState lets one scan through at a time. A request gets its own thread, which
 * follows the scan with a curation pass. The time of the last scan is kept in a small text file
 * that friction_last_scan reads back.
 */
#include "distill/scanner.h"

#include <chrono>
#include <system_error>

#include "agent/codex.h"
#include "agent/states.h"
#include "agent/transcripts.h"
#include "app/event_names.h"
#include "app/timer_hooks.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/log.h"
#include "core/text.h"
#include "distill/friction_log.h"
#include "files/root.h"
#include "workspace/linked_roots.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

struct LowerOnExit {
  std::atomic<bool>& flag;
  ~LowerOnExit() { flag.store(false); }
};

// Without an AgentState no session counts as running, so the harvest is not held back.
bool running_in_terminal(CommandContext& ctx, const std::string& session_id) {
  AgentState* agents = ctx.states.find<AgentState>();
  return agents != nullptr && claude_session_running(*agents, session_id);
}

void scan(CommandContext& ctx, FrictionScanState& state) {
  // Must come before the guard below: a call that finds the flag raised returns without a guard,
  // and so cannot lower the flag of the scan that raised it.
  if (state.running.exchange(true)) return;
  LowerOnExit lower{state.running};

  const AppConfig config = ctx.config.load();
  const DigestPoolHook* pool_hook = ctx.states.find<DigestPoolHook>();
  const bool harvest = config.friction_log;
  // Pooling needs the setting, the hook and a filled function in it; without all three just the
  // harvest can run.
  const bool pool = config.curation_digest && pool_hook != nullptr && pool_hook->pool;
  if (!config.friction_log && !config.curation_digest) return;
  const fs::path& root = config.workspace_root;
  if (!is_folder_path(root)) return;
  Result<fs::path> transcripts = claude_projects_dir();
  if (!transcripts.ok()) return;

  const std::vector<LinkedRoot> linked = load_linked_roots(root);
  std::vector<fs::path> roots{root};
  for (const LinkedRoot& l : linked) roots.push_back(l.path);

  FrictionLogLock* lock = ctx.states.find<FrictionLogLock>();
  std::size_t total = 0;
  for (const SessionFile& session :
       list_claude_sessions(*transcripts, roots, std::chrono::seconds(kClaudeScanMaxAgeSecs))) {
    if (!looks_like_session_id(session.id)) continue;
    // An idle session costs two file stats: its projects are only looked
    // up when there is something to harvest or to pool.
    const bool to_harvest = harvest && lock != nullptr &&
                            friction_harvest_pending(*lock, root, session.id, session.path) &&
                            !running_in_terminal(ctx, session.id);
    if (!to_harvest && !pool) continue;
    const std::vector<std::string> projects = project_of_session(root, linked, session.cwd);
    if (to_harvest) {
      std::optional<std::string> project;
      // A session may belong to several projects. The harvest gets the first one or none, while
      // the pool below gets the whole list.
      if (!projects.empty()) project = projects.front();
      Result<std::size_t> n = harvest_session_friction(*lock, root, session.id, session.path,
                                                       "external", project, ctx.clock.unix_secs());
      // A failed harvest is logged and the scan goes on with the same session's pooling and then
      // the next session.
      if (n.ok()) total += *n;
      else log_line("[friction] {}: scan harvest nieudany: {}", session.id, n.error());
    }
    if (pool) pool_hook->pool(root, projects, session.id, session.path);
  }
  if (pool) {
    if (std::optional<fs::path> codex = codex_sessions_dir()) {
      for (const SessionFile& session :
           list_codex_sessions(*codex, roots, std::chrono::seconds(kCodexScanMaxAgeSecs))) {
        if (!looks_like_session_id(session.id)) continue;
        pool_hook->pool(root, project_of_session(root, linked, session.cwd), session.id,
                        session.path);
      }
    }
  }
  if (total > 0) {
    log_line("[friction] skaner: {} nowych sygnałów tarcia", total);
    events::emit(ctx.events, events::kFrictionChanged);
  }
  // Reached even when no session gave anything new, but not after the early returns above, so the
  // file keeps its old time when a scan was turned away. Without a clock it gets "0", which reads
  // back the same as a missing file.
  if (files::make_folders(root, friction_dir(root)).ok()) {
    (void)files::write_file(root, last_scan_path(root),
                            std::to_string(ctx.clock.unix_secs().value_or(0)),
                            files::WriteOptions::no_links());
  }
}

}  // namespace

fs::path last_scan_path(const fs::path& root) { return friction_dir(root) / "last-scan"; }

std::uint64_t friction_last_scan(const fs::path& root) {
  Result<std::string> text = files::read_text(root, last_scan_path(root), 4096, files::Links::none);
  if (!text.ok()) return 0;
  std::string_view digits = trim_whitespace(*text);
  // One sign is dropped: "+5" gives 5, while "++5" fails on the second sign and gives 0.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit 5
    // still fits and gives the 64-bit maximum, while a 6 returns 0.
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

void scan_sessions_for_friction(CommandContext& ctx) {
  if (FrictionScanState* state = ctx.states.find<FrictionScanState>()) scan(ctx, *state);
}

// The curation pass and the event follow even when the scan returned early. `run_now` is
// preferred, with `run` as the fallback when it is not set.
void scan_now_thread(CommandContext& ctx) {
  scan_sessions_for_friction(ctx);
  if (const CurationPassHook* curation = ctx.states.find<CurationPassHook>(); curation) {
    if (curation->run_now) curation->run_now();
    else if (curation->run) curation->run();
  }
  events::emit(ctx.events, events::kBackgroundChanged);
}

// The load is just a quick answer for the caller; the exchange inside scan settles who scans. The
// thread holds `ctx` by reference, so the context must outlive it.
bool scan_sessions_now(CommandContext& ctx) {
  FrictionScanState* state = ctx.states.find<FrictionScanState>();
  if (state == nullptr || state->running.load()) return false;
  // A thread of its own, as the timers' passes have: the curation pass asks
  // the judgement service with blocking calls, which a pool task may not.
  return ctx.pool.spawn_thread([&ctx] { scan_now_thread(ctx); });
}

}  // namespace mvl
