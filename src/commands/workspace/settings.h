#pragma once
// Commands over the configuration: the record as a whole and the settings
// the pages change one at a time. All synchronous; each loads, changes and
// saves `config.json` under the configuration lock (workspace/config.h).
//
//   get_config                     -> AppConfig (keys in field order); never fails
//   save_config(config)            -> null; the record is read by field names
//                                     or as an array in field order (18
//                                     fields, the first six required)
//   save_config(config, base?)     -> null; with `base` (the record the page
//                                     read before changing it) only the keys
//                                     in which `config` differs from it are
//                                     saved, on the record as stored now
//   is_url_configurable            -> false, always
//   set_crew_sync_enabled(enabled) -> null
//   set_ui_locale(locale)          -> null; "en" stays "en", anything else is
//                                     "pl"; emits "background-changed" when
//                                     the value changed
//   set_curation_digest(enabled)   -> null; emits "background-changed"
//   set_digest_interval(hours)     -> null; hours 3 or 24, else
//                                     "bad_interval"; emits "background-changed"
//   set_selected_team_id(teamId?)  -> null

#include <cstdint>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "workspace/config.h"

namespace mvl {

void register_settings_commands(CommandTable& table);

AppConfig get_config(CommandContext& ctx);
Status save_config_command(CommandContext& ctx, const AppConfig& config,
                           const std::optional<AppConfig>& base);
bool is_url_configurable(CommandContext& ctx);
Status set_crew_sync_enabled(CommandContext& ctx, bool enabled);
Status set_ui_locale(CommandContext& ctx, const std::string& locale);
Status set_curation_digest(CommandContext& ctx, bool enabled);
Status set_digest_interval(CommandContext& ctx, std::uint64_t hours);
Status set_selected_team_id(CommandContext& ctx, const std::optional<std::int64_t>& team_id);

}  // namespace mvl
