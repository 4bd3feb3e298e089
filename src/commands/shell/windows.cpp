/*
 * Passes two window commands on to the context's window host, keeping no state here. Both are
 * synchronous, and the host decides about unknown views.
 */
#include "commands/shell/windows.h"

namespace mvl {

std::optional<std::string> take_pending_view(CommandContext& ctx) {
  return ctx.windows.take_pending_view();
}

Status switch_view(CommandContext& ctx, const std::string& view) {
  return ctx.windows.switch_view(view);
}

void register_windows_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("take_pending_view", K::sync, take_pending_view);
  table.add("switch_view", K::sync, switch_view, arg<std::string>("view"));
}

}  // namespace mvl
