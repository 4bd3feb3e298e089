#pragma once
// The registries through which each subsystem brings its parts to the
// application: its shared states and the steps it adds to the program's
// start (which is where its threads, timers and tasks begin). Nothing here
// knows a subsystem; the one list of subsystems that fill these registries
// is `register_subsystems` (shell/subsystems.h).
//
// States. One instance of each state type, found by its type:
//
//   registry.states.emplace<HistoryLock>();
//   HistoryLock* lock = ctx.states.find<HistoryLock>();   // null: not managed
//
// A state is a plain record with its own lock (or no data, only a lock);
// code reaches it only through that lock. Most states are added when the
// application is made; a state that only exists once a worker runs (the
// sending end of the index queue) is added by the setup step that starts the
// worker. A command that asks for a state not (yet) added is answered
// "state not managed for ..." (app/command_args.h). A state is never removed
// and never replaced: adding a type twice keeps the first and logs the
// second as a programming error. Any thread may add or find states at any
// time; a found reference stays valid for the life of the registry.
//
// Hooks. What one subsystem lets another plug into its background work (the
// file watcher's recorder of file versions, the curation timer's pass) is a
// state too: a small record holding a function, declared by the subsystem
// that calls it and added by the one that provides it. A hook that nobody
// added is simply not called.
//
// Setup steps. Each step has a name, a phase and a body; `App::setup` runs
// them phase by phase and, within a phase, in the order they were added, so
// the order of the start is the order of the phases below and then the order
// of the subsystem list. A step that fails ends the start with its error
// (the later steps never run); steps that may fail quietly return success.

#include <algorithm>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mvl {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Adds the state of type S built from `args` and returns it; when S was
  // added before, returns the first one (and logs the programming error).
  template <typename S, typename... A>
  S& emplace(A&&... args) {
    auto state = std::make_shared<S>(std::forward<A>(args)...);
    return *static_cast<S*>(add(typeid(S), std::move(state)));
  }

  // The state of type S, or null when it was never added.
  template <typename S>
  S* find() const {
    return static_cast<S*>(lookup(typeid(S)));
  }

 private:
  struct Slot {
    std::type_index type;
    std::shared_ptr<void> state;
  };
  void* add(std::type_index type, std::shared_ptr<void> state);
  void* lookup(std::type_index type) const;

  mutable std::shared_mutex mutex_;
  std::vector<Slot> slots_;
};

// The phases of the start, in their order.
enum class SetupPhase {
  surface,     // the tray, as the surface supplies it
  services,    // what the workers will use, the log of the start
  window,      // the main window, as the surface supplies it
  workers,     // the index worker and the file watcher
  start_jobs,  // work queued for the existing projects
  timers,      // threads that wake on their own
  probes,      // one-off tasks, last
};

struct CommandContext;
class EventHub;

// What a setup step may use.
struct SetupEnv {
  CommandContext& ctx;
  EventHub& hub;
  // Starts a thread that the application owns: it runs until it returns
  // (watch `ctx.stop`), and `App::shutdown` joins it. A thread that cannot
  // be started is logged and left out.
  std::function<void(std::function<void()>)> start_thread;
};

struct SetupStep {
  std::string name;
  SetupPhase phase;
  std::function<Status(SetupEnv&)> run;
};

class SetupRegistry {
 public:
  void add(std::string name, SetupPhase phase, std::function<Status(SetupEnv&)> run) {
    steps_.push_back(SetupStep{std::move(name), phase, std::move(run)});
  }

  // The steps in the order they run.
  std::vector<const SetupStep*> ordered() const {
    std::vector<const SetupStep*> out;
    for (const SetupStep& step : steps_) out.push_back(&step);
    std::stable_sort(out.begin(), out.end(),
                     [](const SetupStep* a, const SetupStep* b) { return a->phase < b->phase; });
    return out;
  }

 private:
  std::vector<SetupStep> steps_;
};

// What a subsystem registers into.
struct AppRegistry {
  StateRegistry states;
  SetupRegistry setup;
};

}  // namespace mvl
