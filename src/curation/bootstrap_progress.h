#pragma once
// The progress of a project's first curation, as the curation reports it:
// `running` while a curation runs, and its last progress object ({project,
// stage, done, total}, `project` relative to the workspace root with "/")
// in `slot`, empty until its first step. The curation sets and clears both
// under `mutex`; readers copy the slot under it. Added to the application's
// states by the team knowledge subsystem (knowledge/subsystem.h).

#include <mutex>
#include <optional>

#include "core/json.h"

namespace mvl {

struct BootstrapProgress {
  std::mutex mutex;
  bool running = false;
  std::optional<json::Value> slot;
};

}  // namespace mvl
