/*
 * Thin commands over the configuration store in the context. Each reads or writes through
 * `ctx.config`, so whatever a wrapping store does on a save also happens for these commands.
 */
#include "shell/shell_commands.h"

#include "shell/commands.h"

namespace mvl {

AppConfig get_config(CommandContext& ctx) { return ctx.config.load(); }

Status save_config_command(CommandContext& ctx, const AppConfig& config) {
  return ctx.config.save(config);
}

std::vector<LinkedRoot> list_linked_roots(CommandContext& ctx) {
  return load_linked_roots(ctx.config.load().workspace_root);
}

// Takes the context only to fit the command signature; the answer is fixed.
bool is_url_configurable(CommandContext&) { return false; }

Status set_crew_sync_enabled(CommandContext& ctx, bool enabled) {
  return ctx.config.update([enabled](AppConfig& config) {
    config.crew_sync_enabled = enabled;
    // Reports a change even when the flag already had this value.
    return true;
  });
}

void register_shell_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_config", K::sync, get_config);
  table.add("save_config", K::sync, save_config_command, arg<AppConfig>("config"));
  table.add("list_linked_roots", K::sync, list_linked_roots);
  table.add("is_url_configurable", K::sync, is_url_configurable);
  table.add("set_crew_sync_enabled", K::sync, set_crew_sync_enabled, arg<bool>("enabled"));
}

}  // namespace mvl
