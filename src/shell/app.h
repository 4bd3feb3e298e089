#pragma once
// The application object: the services of the `CommandContext`, the managed
// states, the task pool, the command table, and the background work that
// setup starts. The desktop program makes one with its GTK services and
// calls `setup` with its tray and main-window builders; mvl-invoke and the
// tests make one with the headless services and no surface.
//
// `setup` takes the steps of the program's start, in this order:
//   1. build the tray (a failure is returned at once);
//   2. point MVL_MODEL_DIR at <resources>/models/potion-multilingual-128M
//      when that folder exists ("[app] MVL_MODEL_DIR = <path>"), else log
//      "[app] model dir absent (<path>) → keyword-only RAG";
//   3. log "[app] Local-first start → multi-webview shell (dashboard.html)";
//   4. create the main window (a failure is returned at once);
//   5. create `IngestQueue`, start the index worker on its own thread and
//      register the sending end as a managed state;
//   6. start the file watcher as a task of the pool;
//   7. for every immediate sub-folder of the workspace root holding a
//      `_project.md`: install the knowledge skill (result ignored) and
//      queue a `Reindex` job (a failed send ignored);
//   8. start the managed-files refresh on its own thread;
//   9. start the friction-scan and curation timers;
//  10. start the tray's status watcher;
//  11. start the probe of the portal's status as a task;
//  12. drop its own sending end.
// What later subsystems do in those threads reaches them as `BackgroundHooks`;
// a missing hook does nothing.
//
// Nothing started by setup ends by itself. `shutdown` (also run by the
// destructor) raises the stop signal, ends the queue (queued jobs are
// dropped; a job in progress finishes) and waits for every thread and task;
// the desktop program never calls it.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/result.h"
#include "shell/clock.h"
#include "shell/context.h"
#include "shell/dispatch.h"
#include "shell/events.h"
#include "shell/states.h"
#include "shell/task_pool.h"
#include "shell/timers.h"
#include "shell/watcher.h"

namespace mvl {

struct BackgroundHooks {
  RecordFileVersion record_file_version;  // the file history's recorder
  TimerPass curation_pass;                // one pass of the curation digest
  TimerPass friction_scan;                // one friction scan of the sessions
  TimerPass tray_refresh;                 // recompute and apply the tray's texts
  std::function<void(CommandContext&)> backend_status_probe;  // one status request
};

struct SetupSurface {
  std::function<Status()> build_tray;         // absent: no tray
  std::function<Status()> create_main_shell;  // absent: no window
};

struct AppOptions {
  EventSink* front_end = nullptr;  // absent: events reach no front end
  Clock* clock = nullptr;          // absent: the system clock
  ConfigStore* config = nullptr;   // absent: config.json
  Opener* opener = nullptr;        // absent: headless
  WindowHost* windows = nullptr;   // absent: headless
  TrayHost* tray = nullptr;        // absent: headless
  BackgroundHooks hooks;
};

class App {
 public:
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  CommandContext& context() { return ctx_; }
  EventHub& events() { return hub_; }
  const CommandTable& commands() const { return commands_; }

  Status setup(const SetupSurface& surface = {});
  void shutdown();

  // `invoke_handler` with this application's table and context.
  bool invoke(Invocation call) { return invoke_handler(commands_, ctx_, std::move(call)); }

 private:
  void queue_start_jobs(const IngestSender& sender);

  AppOptions options_;
  NullEventSink no_front_end_;
  SystemClock system_clock_;
  FileConfigStore file_config_;
  HeadlessOpener headless_opener_;
  HeadlessWindows headless_windows_;
  HeadlessTray headless_tray_;
  EventHub hub_;
  ManagedStates states_;
  StopSignal stop_;
  TrayDirtyFlags tray_flags_;
  CommandTable commands_;
  std::vector<std::thread> threads_;
  bool set_up_ = false;
  // Last: destroyed first, so its tasks end before what they use goes.
  TaskPool pool_;
  CommandContext ctx_;
};

// Where setup looks for the embedding model: the resources folder joined
// with "models/potion-multilingual-128M"; none when there is no resources
// folder.
std::optional<std::filesystem::path> bundled_model_dir();

}  // namespace mvl
