/*
 * Registers the setup steps that bring the shell up and holds the bodies of the longer ones. The
 * steps pass results on through `ctx.states`: the services step stores the chosen model folder,
 * the workers step reads it and stores the queue's sending end, and the start-jobs step sends
 * through that end. A lookup that finds nothing falls back to a default or skips the work instead
 * of failing the start. The threads and hub subscribers started here hold references to the
 * context, the hub or stored states, so those must outlive them.
 */
#include "shell/subsystem.h"

#include <memory>
#include <system_error>

#include "app/context.h"
#include "core/log.h"
#include "files/root.h"
#include "index/ingest_queue.h"
#include "os/folders.h"
#include "shell/app.h"
#include "shell/ingest_worker.h"
#include "shell/timers.h"
#include "shell/watcher.h"
#include "workspace/agent_files.h"
#include "workspace/new_file.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

std::optional<fs::path> bundled_model_dir() {
  std::optional<fs::path> resources = resources_dir();
  if (!resources) return std::nullopt;
  return *resources / "models" / "potion-multilingual-128M";
}

namespace {

// Falls back to one shared empty setup, so callers can test its members without first asking
// whether a setup was registered.
const ShellSetup& shell_setup(SetupEnv& env) {
  static const ShellSetup none;
  const ShellSetup* setup = env.ctx.states.find<ShellSetup>();
  return setup != nullptr ? *setup : none;
}

// The model folder the index worker loads: the one given to the
// application, else the one among the resources when it exists; none lets
// the worker look for it itself.
std::optional<fs::path> worker_model_dir(const ShellSetup& setup) {
  if (setup.model_dir) return setup.model_dir;
  std::optional<fs::path> model = bundled_model_dir();
  if (!model) return std::nullopt;
  if (is_folder_path(*model)) {
    log_line("[app] MVL_MODEL_DIR = {}", path_text(*model));
    return model;
  }
  log_line("[app] model dir absent ({}) → keyword-only RAG", path_text(*model));
  return std::nullopt;
}

// The model folder chosen by the services step, for the index worker.
struct WorkerModelDir {
  std::optional<fs::path> folder;
};

Status start_workers(SetupEnv& env) {
  CommandContext& ctx = env.ctx;
  const WorkerModelDir* chosen = ctx.states.find<WorkerModelDir>();
  std::optional<fs::path> model_dir = chosen != nullptr ? chosen->folder : std::nullopt;
  IngestQueue queue = make_ingest_queue();
  // The shared pointer keeps this lambda copyable even if the receiver can only be moved. The body
  // moves the receiver out, so it may run only once.
  env.start_thread([&hub = env.hub,
                    receiver = std::make_shared<IngestReceiver>(std::move(queue.receiver)),
                    model_dir]() mutable { ingest_worker(std::move(*receiver), hub, model_dir); });
  // The managed sender and the watcher get separate copies of the sending end. Releasing the
  // managed one therefore does not close the queue while the watcher still holds its own.
  ctx.states.emplace<ManagedIngestSender>(queue.sender);
  ctx.pool.spawn([&ctx, sender = queue.sender] { watch_workspace_files(ctx, sender); });
  return {};
}

Status queue_start_jobs(SetupEnv& env) {
  CommandContext& ctx = env.ctx;
  ManagedIngestSender* sender = ctx.states.find<ManagedIngestSender>();
  if (sender == nullptr) return {};
  const fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return {};
  for (const fs::path& folder : files::entry_paths(root, root)) {
    // Only folders with a `_project.md` entry get a job. The results of both calls below are
    // dropped, so trouble with one project does not keep the others from being queued.
    if (!is_unlinked_folder_path(folder) || !path_has_entry(folder / "_project.md")) continue;
    (void)install_knowledge_skill(folder);
    (void)sender->send(IngestJob{IngestKind::Reindex, root, folder, {}});
  }
  return {};
}

// Copies the callable out of the hook once, when the timers start, so a hook registered later is
// not seen. A missing hook gives an empty pass, which the loops skip while they keep waiting.
template <typename Hook>
TimerPass hook_pass(CommandContext& ctx) {
  const Hook* hook = ctx.states.find<Hook>();
  return hook != nullptr ? hook->run : TimerPass{};
}

Status start_timers(SetupEnv& env) {
  CommandContext& ctx = env.ctx;
  env.start_thread([&ctx] { startup_config_refresh(ctx); });
  env.start_thread([&ctx, pass = hook_pass<FrictionScanHook>(ctx)] {
    friction_scan_timer_thread(ctx.clock, ctx.stop, pass);
  });
  env.start_thread([&ctx, pass = hook_pass<CurationPassHook>(ctx)] {
    curation_timer_thread(ctx.clock, ctx.stop, pass);
  });
  // The flags live in the states because both the subscribers and the tray thread keep references
  // to them after this step returns.
  TrayDirtyFlags& flags = ctx.states.emplace<TrayDirtyFlags>();
  subscribe_tray_flags(env.hub, flags);
  env.start_thread([&ctx, &flags, pass = hook_pass<TrayRefreshHook>(ctx)] {
    tray_status_thread(ctx.clock, ctx.stop, flags, pass);
  });
  return {};
}

}  // namespace

// The phases carry a dependency: the model folder must be stored before `start_workers` looks it
// up, and the sender before `queue_start_jobs` does. An unset surface callable counts as success.
void register_shell_subsystem(AppRegistry& registry) {
  SetupRegistry& setup = registry.setup;
  setup.add("tray", SetupPhase::surface, [](SetupEnv& env) -> Status {
    const ShellSetup& s = shell_setup(env);
    return s.surface.build_tray ? s.surface.build_tray() : Status{};
  });
  setup.add("embedding model", SetupPhase::services, [](SetupEnv& env) -> Status {
    env.ctx.states.emplace<WorkerModelDir>(WorkerModelDir{worker_model_dir(shell_setup(env))});
    return {};
  });
  setup.add("start log", SetupPhase::services, [](SetupEnv&) -> Status {
    log_line("[app] Local-first start → multi-webview shell (dashboard.html)");
    return {};
  });
  setup.add("main window", SetupPhase::window, [](SetupEnv& env) -> Status {
    const ShellSetup& s = shell_setup(env);
    return s.surface.create_main_shell ? s.surface.create_main_shell() : Status{};
  });
  setup.add("index worker and file watcher", SetupPhase::workers, start_workers);
  setup.add("index jobs of the projects", SetupPhase::start_jobs, queue_start_jobs);
  setup.add("timers", SetupPhase::timers, start_timers);
}

}  // namespace mvl
