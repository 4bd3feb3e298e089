/*
 * Wraps another ConfigStore so that a change of `autostart` also reaches the login entry. Both
 * writing paths save through the inner store first and then pass the old and new value to
 * `follow`, which acts only when they differ. A failed save returns before the entry is touched.
 */
#include "shell/autostart_setting.h"

#include "core/log.h"
#include "os/autostart.h"

namespace mvl {
namespace {

Status apply_or_default(const std::function<Status(bool)>& apply, bool enabled) {
  return apply ? apply(enabled) : apply_autostart(enabled);
}

}  // namespace

AutostartConfigStore::AutostartConfigStore(ConfigStore& inner, std::function<Status(bool)> apply)
    : inner_(inner), apply_(std::move(apply)) {}

Status AutostartConfigStore::follow(bool before, bool after) {
  if (before == after) return {};
  const Status done = apply_or_default(apply_, after);
  if (done) return {};
  log_line("[autostart] {}", done.error());
  // A failed removal still returns success, so the setting stays off although the entry may
  // remain.
  if (!after) return {};
  // No entry was written: the setting goes back off and the caller hears why.
  (void)inner_.update([](AppConfig& config) {
    // Runs on the inner store, so this correction does not come back through `follow`.
    if (!config.autostart) return false;
    config.autostart = false;
    return true;
  });
  return done;
}

Status AutostartConfigStore::save(const AppConfig& config) {
  const bool before = inner_.load().autostart;
  MVL_TRY(inner_.save(config));
  return follow(before, config.autostart);
}

Status AutostartConfigStore::update(const std::function<bool(AppConfig&)>& change) {
  bool changed = false;
  bool before = false;
  bool after = false;
  MVL_TRY(inner_.update([&](AppConfig& config) {
    // Taken before `change` runs, since the callback edits this same object.
    before = config.autostart;
    changed = change(config);
    after = config.autostart;
    return changed;
  }));
  if (changed) return follow(before, after);
  return {};
}

void sync_autostart_entry(const ConfigStore& config, const std::function<Status(bool)>& apply) {
  const Status done = apply_or_default(apply, config.load().autostart);
  if (!done) log_line("[autostart] {}", done.error());
}

}  // namespace mvl
