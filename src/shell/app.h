#pragma once
// The application object: the services of the `CommandContext`, the
// registry of states and setup steps that the subsystems fill
// (app/registry.h, the list in shell/subsystems.h), the task pool and the
// command table (commands/topics.h). The desktop program makes one with its
// GTK services, adds its own hooks (the tray's refresh) to `registry()` and
// calls `setup` with its tray and main-window builders; mvl-invoke and the
// tests make one with the headless services and no surface.
//
// `setup` runs the registered steps phase by phase (app/registry.h). The
// shell's own steps (shell/subsystem.h) are, in order:
//   surface     build the tray (a failure ends the start)
//   services    choose the embedding model's folder: the one given in the
//               options, else <resources>/models/potion-multilingual-128M
//               when it exists ("[app] MVL_MODEL_DIR = <path>"; else
//               "[app] model dir absent (<path>) → keyword-only RAG" and
//               the worker looks for it by `find_model_dir`); log
//               "[app] Local-first start → multi-webview shell (dashboard.html)"
//   window      create the main window (a failure ends the start)
//   workers     create `IngestQueue`, start the index worker on its own
//               thread and add the sending end as a state; start the file
//               watcher as a task of the pool
//   start_jobs  for every immediate sub-folder of the workspace root holding
//               a `_project.md`: install the knowledge skill (result
//               ignored) and queue a `Reindex` job (a failed send ignored)
//   timers      the managed-files refresh, the friction-scan and curation
//               timers, the tray's status watcher, each on its own thread
//   probes      the probe of the portal's status, as a task
//
// Nothing started by setup ends by itself. `shutdown` (also run by the
// destructor) raises the stop signal, ends the queue (queued jobs are
// dropped; a job in progress finishes) and waits for every thread and task.
// The desktop program leaves through `stop_for_exit` instead (the tray's
// quit, SIGTERM, SIGINT): the same stop without waiting for the workers, so
// a running sync or index job never holds up the exit; it then ends the
// process.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/clock.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "app/registry.h"
#include "app/task_pool.h"
#include "core/result.h"

namespace mvl {

struct SetupSurface {
  std::function<Status()> build_tray;         // absent: no tray
  std::function<Status()> create_main_shell;  // absent: no window
};

struct AppOptions {
  EventSink* front_end = nullptr;   // absent: events reach no front end
  Clock* clock = nullptr;           // absent: the system clock
  ConfigStore* config = nullptr;    // absent: config.json
  Opener* opener = nullptr;         // absent: headless
  WindowHost* windows = nullptr;    // absent: headless
  TrayHost* tray = nullptr;         // absent: headless
  FolderDialog* dialogs = nullptr;  // absent: headless
  // The embedding model's folder for the index worker; absent: found by
  // `find_model_dir` (MVL_MODEL_DIR, else the one among the resources).
  std::optional<std::filesystem::path> model_dir;
};

// The surface and options a setup step of the shell may read.
struct ShellSetup {
  SetupSurface surface;
  std::optional<std::filesystem::path> model_dir;
};

class App {
 public:
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  CommandContext& context() { return ctx_; }
  EventHub& events() { return hub_; }
  AppRegistry& registry() { return registry_; }
  const CommandTable& commands() const { return commands_; }

  Status setup(const SetupSurface& surface = {});
  void shutdown();
  // Raises the stop signal, ends every agent and transcript tail and closes
  // the index queue; waits for no worker. Logs
  //   [app] shutdown: N agent(s) stopped
  // and returns N. Safe to call more than once.
  std::size_t stop_for_exit();

  // `invoke_handler` with this application's table and context.
  bool invoke(Invocation call) { return invoke_handler(commands_, ctx_, std::move(call)); }

 private:
  AppOptions options_;
  NullEventSink no_front_end_;
  SystemClock system_clock_;
  FileConfigStore file_config_;
  HeadlessOpener headless_opener_;
  HeadlessWindows headless_windows_;
  HeadlessTray headless_tray_;
  HeadlessFolderDialog headless_dialogs_;
  EventHub hub_;
  AppRegistry registry_;
  StopSignal stop_;
  CommandTable commands_;
  std::vector<std::thread> threads_;
  bool set_up_ = false;
  // Last: destroyed first, so its tasks end before what they use goes.
  TaskPool pool_;
  CommandContext ctx_;
};

}  // namespace mvl
