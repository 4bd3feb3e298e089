/*
 * Builds the application's services, runs the registered setup steps and ends what they started.
 * Construction wires the context and lets the subsystems register; `setup` then runs once and
 * collects the threads it starts, which `shutdown` joins. Both ways of stopping raise the stop
 * signal first, and differ in whether they wait for the threads.
 */
#include "shell/app.h"

#include <system_error>

#include "agent/terminals.h"
#include "agent/transcript_tail.h"
#include "commands/topics.h"
#include "core/log.h"
#include "index/ingest_queue.h"
#include "shell/subsystem.h"
#include "shell/subsystems.h"
#include "workspace/config.h"

namespace mvl {

// Each absent option falls back to a member of this object. Services passed in are held by
// reference, so they must outlive the application.
App::App(AppOptions options)
    : options_(std::move(options)),
      hub_(options_.front_end ? *options_.front_end : no_front_end_),
      commands_(build_command_table()),
      ctx_{options_.config ? *options_.config : file_config_,
           hub_,
           options_.opener ? *options_.opener : headless_opener_,
           options_.clock ? *options_.clock : system_clock_,
           options_.windows ? *options_.windows : headless_windows_,
           options_.tray ? *options_.tray : headless_tray_,
           options_.dialogs ? *options_.dialogs : headless_dialogs_,
           registry_.states,
           pool_,
           stop_} {
  register_subsystems(registry_);
}

App::~App() { shutdown(); }

Status App::setup(const SetupSurface& surface) {
  if (set_up_) return Error{"setup has already run"};
  // Set before the steps run, so a setup that failed half-way cannot be repeated and start things
  // twice.
  set_up_ = true;
  clean_stale_config_temps();
  registry_.states.emplace<ShellSetup>(ShellSetup{surface, options_.model_dir});
  SetupEnv env{ctx_, hub_, [this](std::function<void()> body) {
                 try {
                   // `threads_` has no lock, so steps start threads from the thread that runs
                   // `setup`. A failed start is logged and the step is not told.
                   threads_.emplace_back(std::move(body));
                 } catch (const std::system_error& e) {
                   log_line("[app] cannot start a thread: {}", e.what());
                 }
               }};
  for (const SetupStep* step : registry_.setup.ordered()) {
    // The first failure skips the remaining steps; threads already started keep running until
    // `shutdown`.
    MVL_TRY(step->run(env));
  }
  return {};
}

std::size_t App::stop_for_exit() {
  stop_.request();
  std::size_t agents = 0;
  // A state is missing when setup ended early or never ran, hence the null checks.
  if (auto* state = registry_.states.find<AgentState>()) agents = stop_all_agents(*state);
  if (auto* tails = registry_.states.find<TranscriptState>()) stop_all_transcript_tails(*tails);
  if (auto* ingest = registry_.states.find<ManagedIngestSender>()) ingest->close_queue();
  log_line("[app] shutdown: {} agent(s) stopped", agents);
  return agents;
}

void App::shutdown() {
  stop_.request();
  if (auto* agents = registry_.states.find<AgentState>()) stop_all_agents(*agents);
  if (auto* tails = registry_.states.find<TranscriptState>()) stop_all_transcript_tails(*tails);
  if (auto* ingest = registry_.states.find<ManagedIngestSender>()) ingest->close_queue();
  // Joined only after the signal and the closed queue, since a worker still waiting for jobs would
  // block this for ever.
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Emptied so that the destructor's call after an explicit `shutdown` has nothing left to join.
  threads_.clear();
}

}  // namespace mvl
