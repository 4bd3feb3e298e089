#pragma once
// Commands of signing in and out. All asynchronous: they wait on windows of
// the main thread and, for the exchange, on the portal.
//
//   open_login             -> null; forgets the stored sign-in (revoking the
//                             token), clears the web views' data, opens a
//                             fresh `login` window on the portal's sign-in
//                             page and starts its watcher (portal/sign_in.h);
//                             fails only when the window cannot be made
//   logout                 -> null; as open_login, and disables the tray's
//                             account items and replaces `main` and
//                             `settings` by the sign-in window; the token
//                             file's error stops it before the windows change
//   acquire_desktop_token  -> the portal's answer of one token exchange with
//                             the cookies of `dashboard`, else of `login`;
//                             "No usable webview found", "Failed to acquire
//                             token: <status>", "No token in response"
//   open_main_window       -> null; shows `main`, creating it when missing
// Events: "auth-success" (through the watcher).

#include "app/dispatch.h"

namespace mvl {

void register_sign_in_commands(CommandTable& table);

}  // namespace mvl
