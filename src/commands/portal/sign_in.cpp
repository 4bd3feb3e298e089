/*
 * Binds the sign-in, sign-out, token and main window commands to their functions. None reads an
 * argument; each handler gets only the context, through which it reaches the program's state.
 */
#include "commands/portal/sign_in.h"

#include "portal/sign_in.h"

namespace mvl {

void register_sign_in_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("open_login", K::async, [](CommandContext& ctx) { return open_login(ctx); });
  table.add("logout", K::async, [](CommandContext& ctx) { return logout(ctx); });
  table.add("acquire_desktop_token", K::async,
            [](CommandContext& ctx) { return acquire_desktop_token(ctx); });
  table.add("open_main_window", K::async,
            [](CommandContext& ctx) { return open_main_window(ctx); });
}

}  // namespace mvl
