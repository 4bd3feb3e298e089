#pragma once
// The `autostart` setting of the configuration, kept in step with the XDG
// autostart entry (os/autostart.h).
//
// `AutostartConfigStore` wraps the store of the desktop program: whenever a
// save or an update changes `autostart`, the entry is written (on) or
// removed (off) right after the configuration was saved. A failure to write
// the entry is logged, sets `autostart` back off and fails the save or
// update with its error (the rest of the change stays saved); a failure to
// remove it is logged only. `sync_autostart_entry`
// brings the entry in line with the saved setting at start (the entry then
// names the program as it runs now, also after it was moved).

#include <functional>

#include "app/context.h"

namespace mvl {

class AutostartConfigStore final : public ConfigStore {
 public:
  // `apply` switches the entry (tests pass their own).
  explicit AutostartConfigStore(ConfigStore& inner, std::function<Status(bool)> apply = nullptr);

  AppConfig load() const override { return inner_.load(); }
  Status save(const AppConfig& config) override;
  Status update(const std::function<bool(AppConfig&)>& change) override;

 private:
  Status follow(bool before, bool after);

  ConfigStore& inner_;
  std::function<Status(bool)> apply_;
};

// Writes or removes the entry as the saved setting says.
void sync_autostart_entry(const ConfigStore& config,
                          const std::function<Status(bool)>& apply = nullptr);

}  // namespace mvl
