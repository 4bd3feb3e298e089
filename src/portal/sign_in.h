#pragma once
// Sign-in and sign-out: the helpers of the sign-in window, the login
// watcher, the token exchange and the token revocation.
//
// The user signs in on the portal's own page in the `login` window; the
// watcher (`login_detect_task`, a task of the pool) polls once a second, at
// most 300 times: once the page has left the sign-in pages it takes the
// portal's cookies from the window and exchanges them (POST
// {base}/api/v1/auth/desktop-token, 30 s) for a desktop token, which goes to
// the token file; then `finish_login` enables the tray's account items,
// emits `auth-success` and closes the window. The exchange carries only the
// host-only cookies of the portal's own host (`cookie_header_for_host`:
// the cookie's domain, with no leading '.', equals the host in any letter
// case; "name=value" joined by "; " in the web view's order); the token is never logged. Log lines
// lose the query and fragment of every URL.
//
// Window work goes through the context's WindowHost (the GTK layer posts it
// to the main thread and waits).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json.h"
#include "core/result.h"
#include "portal/url_host.h"

namespace mvl {

// "{base}/login" for the kind "portal", else "{base}/?auth=login".
std::string login_page_url(std::string_view base_url, const std::optional<std::string>& kind);
bool is_sign_in_page(std::string_view address);
std::string cookie_header_for_host(const std::vector<WebCookie>& cookies, std::string_view host);
std::string device_label();
json::Value desktop_token_body(std::string_view label);

// Enables the tray's account items, emits `auth-success`, asks `login` to close.
void finish_login(CommandContext& ctx);

// Removes the tool-server configuration and, when a token is stored, starts
// its revocation in the background.
void revoke_desktop_token(CommandContext& ctx);

// DELETE `address` with the token as bearer, 8 s; logs the outcome.
void token_revoke_task(const std::string& address, const std::string& token);

struct WatcherSettings {
  int polls = 300;
  std::chrono::milliseconds interval = std::chrono::seconds(1);
};

// The watcher of the `login` window (runs until a token is seen, the polls
// are used up or the application stops).
void login_detect_task(CommandContext& ctx, WatcherSettings settings = {});

// The commands.
Status open_login(CommandContext& ctx);
Status logout(CommandContext& ctx);
Result<json::Value> acquire_desktop_token(CommandContext& ctx);
Status open_main_window(CommandContext& ctx);

}  // namespace mvl
