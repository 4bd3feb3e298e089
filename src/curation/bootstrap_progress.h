#pragma once
// The progress of a project's first curation, as the curation reports it:
// `running` while a curation runs, and its last progress object ({done,
// project, stage, total}, `project` relative to the workspace root with "/")
// in `slot`, empty until its first step. One first curation runs at a time
// in the process: `BootstrapRun` claims `running` and clears the slot and
// then the mark on every way out. Both are set and cleared under `mutex`;
// readers copy the slot under it. Added to the application's states by the
// curation subsystem (curation/subsystem.h).

#include <mutex>
#include <optional>

#include "core/json.h"

namespace mvl {

struct BootstrapProgress {
  std::mutex mutex;
  bool running = false;
  std::optional<json::Value> slot;
};

// Claims the running mark (`claimed()` false when a run holds it already,
// and then nothing is touched) and empties the slot; when the claiming run
// ends, its destructor empties the slot and clears the mark.
class BootstrapRun {
 public:
  explicit BootstrapRun(BootstrapProgress& progress) : progress_(progress) {
    std::lock_guard guard(progress_.mutex);
    if (progress_.running) return;
    progress_.running = true;
    progress_.slot.reset();
    claimed_ = true;
  }
  ~BootstrapRun() {
    if (!claimed_) return;
    std::lock_guard guard(progress_.mutex);
    progress_.slot.reset();
    progress_.running = false;
  }
  BootstrapRun(const BootstrapRun&) = delete;
  BootstrapRun& operator=(const BootstrapRun&) = delete;

  bool claimed() const { return claimed_; }

 private:
  BootstrapProgress& progress_;
  bool claimed_ = false;
};

}  // namespace mvl
