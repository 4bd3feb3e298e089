#pragma once
// Commands whose whole body lives in the shell: the configuration record as
// a whole, the linked roots of the configured workspace, and two settings
// answers.
//
//   get_config             -> AppConfig (keys in field order); never fails
//   save_config(config)    -> null; the record is read by field names or as
//                             an array in field order (18 fields, the first
//                             six required)
//   list_linked_roots      -> [LinkedRoot]; never fails
//   is_url_configurable    -> false, always
//   set_crew_sync_enabled(enabled) -> null; load, set one key, save

#include <vector>

#include "core/result.h"
#include "shell/context.h"
#include "workspace/config.h"
#include "workspace/linked_roots.h"

namespace mvl {

AppConfig get_config(CommandContext& ctx);
Status save_config_command(CommandContext& ctx, const AppConfig& config);
std::vector<LinkedRoot> list_linked_roots(CommandContext& ctx);
bool is_url_configurable(CommandContext& ctx);
Status set_crew_sync_enabled(CommandContext& ctx, bool enabled);

}  // namespace mvl
