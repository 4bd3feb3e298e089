/*
 * Reads and changes the stored configuration, each change being a callback run by the
 * configuration's update. Simple setters share one helper, while saving a whole record and setting
 * the locale use their own callbacks because they may find nothing to change. Events follow a
 * successful update.
 */
#include "commands/workspace/settings.h"

#include <functional>

#include "app/event_names.h"

namespace mvl {

namespace {

// The callback always reports a change, even when the value is the same. A failed update returns
// before the event.
Status update_setting(CommandContext& ctx, const std::function<void(AppConfig&)>& change,
                      bool emit_background) {
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    change(config);
    return true;
  }));
  if (emit_background) ctx.events.emit(events::kBackgroundChanged, nullptr);
  return {};
}

}  // namespace

AppConfig get_config(CommandContext& ctx) { return ctx.config.load(); }

Status save_config_command(CommandContext& ctx, const AppConfig& config,
                           const std::optional<AppConfig>& base) {
  // With no base there is nothing to compare against, so the given record replaces the stored one
  // whole.
  if (!base) return ctx.config.save(config);
  // The callback can only return a bool, so a merge failure is carried out through this variable;
  // it stays a success otherwise.
  Status merge_error;
  MVL_TRY(ctx.config.update([&](AppConfig& stored) {
    // Suppose the page read locale "pl" and interval 3, then changed the locale to "en", while
    // another call stored interval 24. Only the locale differs from the base, so 24 survives.
    auto merged = with_changed_keys(stored, *base, config);
    if (!merged.ok()) {
      merge_error = std::move(merged).take_error();
      return false;
    }
    if (*merged == stored) return false;
    stored = std::move(merged).value();
    return true;
  }));
  return merge_error;
}

bool is_url_configurable(CommandContext&) { return false; }

Status set_crew_sync_enabled(CommandContext& ctx, bool enabled) {
  return update_setting(
      ctx, [enabled](AppConfig& c) { c.crew_sync_enabled = enabled; }, false);
}

Status set_ui_locale(CommandContext& ctx, const std::string& locale) {
  const std::string value = locale == "en" ? "en" : "pl";
  // Set inside the callback, where the stored value is known, and read after the update so that an
  // unchanged locale emits nothing.
  bool changed = false;
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    if (config.ui_locale == value) return false;
    config.ui_locale = value;
    changed = true;
    return true;
  }));
  if (changed) ctx.events.emit(events::kBackgroundChanged, nullptr);
  return {};
}

Status set_curation_digest(CommandContext& ctx, bool enabled) {
  return update_setting(
      ctx, [enabled](AppConfig& c) { c.curation_digest = enabled; }, true);
}

Status set_digest_interval(CommandContext& ctx, std::uint64_t hours) {
  // Checked before the update, so a refused interval leaves the stored one alone.
  if (hours != 3 && hours != 24) return Error{"bad_interval"};
  return update_setting(
      ctx, [hours](AppConfig& c) { c.digest_interval_hours = hours; }, true);
}

Status set_selected_team_id(CommandContext& ctx, const std::optional<std::int64_t>& team_id) {
  return update_setting(
      ctx, [&team_id](AppConfig& c) { c.selected_team_id = team_id; }, false);
}

void register_settings_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_config", K::sync, get_config);
  table.add("save_config", K::sync, save_config_command, arg<AppConfig>("config"),
            arg<std::optional<AppConfig>>("base"));
  table.add("is_url_configurable", K::sync, is_url_configurable);
  table.add("set_crew_sync_enabled", K::sync, set_crew_sync_enabled, arg<bool>("enabled"));
  table.add("set_ui_locale", K::sync, set_ui_locale, arg<std::string>("locale"));
  table.add("set_curation_digest", K::sync, set_curation_digest, arg<bool>("enabled"));
  table.add("set_digest_interval", K::sync, set_digest_interval, arg<std::uint64_t>("hours"));
  table.add("set_selected_team_id", K::sync, set_selected_team_id,
            arg<std::optional<std::int64_t>>("teamId"));
}

}  // namespace mvl
