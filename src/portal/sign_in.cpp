/*
 * Moves the user between signed out and signed in, with the stored token file as the shared state.
 * open_login and logout revoke and delete the old token, clear web data and open the sign-in
 * window, then start login_detect_task in the pool. That task polls the window until it has left
 * the sign-in pages, exchanges its cookies for a token and stores it. acquire_desktop_token makes
 * the same exchange on demand. Revocation has to start before the token file is deleted, because
 * it reads the token and its issuer from there.
 */
#include "portal/sign_in.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/event_names.h"
#include "core/log.h"
#include "core/text.h"
#include "os/folders.h"
#include "portal/api_client.h"
#include "portal/http.h"
#include "portal/identity.h"
#include "portal/url_host.h"
#include "workspace/agent_files.h"
#include "workspace/config.h"

namespace mvl {

namespace {

constexpr std::string_view kLogin = "login";
constexpr std::string_view kDashboard = "dashboard";

std::string exchange_address(const AppConfig& config) {
  return config.dashboard_url + "/api/v1/auth/desktop-token";
}

// POST of the token exchange, 30 s in all.
HttpOutcome send_exchange(const AppConfig& config, const std::string& cookie_header) {
  HttpSettings settings;
  settings.total_timeout = std::chrono::seconds(30);
  settings.user_agent = std::string(portal_user_agent());
  Result<HttpClient> client = make_http_client(settings);
  // A client that cannot be built is reported as an ordinary failed outcome, so callers have a
  // single answered() test to make.
  if (!client.ok()) {
    HttpOutcome out;
    out.failure = HttpFailure{HttpFailureKind::build, client.error()};
    return out;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = exchange_address(config);
  request.headers.emplace_back("Cookie", cookie_header);
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump_compact(desktop_token_body(device_label()));
  return client->send(request);
}

void remove_tool_server_config() {
  if (const std::optional<std::filesystem::path> dir = app_data_dir()) remove_mcp_config(*dir);
}

}  // namespace

std::string login_page_url(std::string_view base_url, const std::optional<std::string>& kind) {
  const std::string_view base = strip_trailing_slashes(base_url);
  // An unset `kind` compares unequal to "portal" and takes the second form. The stripped base
  // keeps a trailing slash from doubling.
  return kind == "portal" ? fmt::format("{}/login", base) : fmt::format("{}/?auth=login", base);
}

bool is_sign_in_page(std::string_view address) {
  std::string_view rest = address;
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    rest = address.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    // An address with nothing after the host leaves an empty rest, which becomes the path "/".
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  const std::size_t end = rest.find_first_of("?#");
  const std::string path = "/" + std::string(rest.substr(0, end));
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    query = query.substr(0, query.find('#'));
  }
  if (!query.empty() || rest.find('?') != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t amp = query.find('&', start);
      const std::string_view item =
          query.substr(start, amp == std::string_view::npos ? amp : amp - start);
      // The parameter may stand anywhere and needs no value: "a=1&auth=login" matches, while
      // "author=x" does not.
      if (item == "auth" || item.starts_with("auth=")) return true;
      if (amp == std::string_view::npos) break;
      // After a trailing '&' this equals the query's size, which substr accepts and answers with
      // an empty item.
      start = amp + 1;
    }
  }
  if (path.find("/auth/") != std::string::npos || path.find("/signin") != std::string::npos)
    return true;
  // Matches the whole segment, so "/login" and "/login/x" count but "/logins" does not.
  if (path == "/login" || path.starts_with("/login/")) return true;
  return path.starts_with("/invite/");
}

std::string cookie_header_for_host(const std::vector<WebCookie>& cookies, std::string_view host) {
  // Only host-only cookies of the portal's own host: a cookie set with a
  // Domain attribute (reported with a leading '.') may come from any host
  // of that domain, or, for a portal on an IP address, from none that the
  // address names.
  std::string header;
  // Without this, an address with no host would match cookies whose domain is an empty string.
  if (host.empty()) return header;
  for (const WebCookie& cookie : cookies) {
    if (!cookie.domain || !ascii_iequals(*cookie.domain, host)) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

// Uses HOSTNAME only when it is set, valid UTF-8 and not blank, since the label ends up in a JSON
// body. It is returned untrimmed; desktop_token_body does the trimming.
std::string device_label() {
  const char* host = std::getenv("HOSTNAME");
  if (host != nullptr && json::is_valid_utf8(host) && !trim_whitespace(host).empty()) return host;
  return "Mervoline Desktop";
}

json::Value desktop_token_body(std::string_view label) {
  // Trimmed before it is cut, so leading blanks do not use up the permitted length.
  std::string kept = truncate_utf16_120(trim_whitespace(label));
  if (kept.empty()) kept = "Mervoline Desktop";
  return json::Value{{"appVersion", "0.1.0"}, {"deviceLabel", kept}};
}

void finish_login(CommandContext& ctx) {
  ctx.tray.set_account_menu_items_enabled(true);
  events::emit(ctx.events, events::kAuthSuccess);
  // The user may have closed the window already, and a failed close does not undo the sign-in.
  if (ctx.windows.has_window(kLogin)) (void)ctx.windows.close_window(kLogin);
}

// Runs in the pool after the sign-out has moved on, so a failure is only logged. The log gets the
// status or the error, not the token.
void token_revoke_task(const std::string& address, const std::string& token) {
  HttpSettings settings;
  settings.total_timeout = std::chrono::seconds(8);
  Result<HttpClient> client = make_http_client(settings);
  if (!client.ok()) return;
  HttpRequest request;
  request.method = "DELETE";
  request.url = address;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  const HttpOutcome outcome = client->send(request);
  if (outcome.answered()) {
    log_line("[auth] token revoke: {}", status_line(outcome.response->status));
  } else {
    log_line("[auth] token revoke failed: {}", outcome.failure.description);
  }
}

namespace {

std::optional<std::string> token_issuer(CommandContext& ctx, const StoredToken& stored) {
  // The portal saved with the token comes first, because the configured address may have changed
  // since the token was issued.
  if (stored.portal) return stored.portal;
  // A token file of an older version names no portal. Its token came from
  // the address of the configuration, unless that address is no longer a
  // known one (then the configuration reads as the production portal,
  // which did not issue it): then it is revoked nowhere.
  if (!stored_dashboard_url_is_known()) return std::nullopt;
  return std::string(strip_trailing_slashes(ctx.config.load().dashboard_url));
}

}  // namespace

void revoke_desktop_token(CommandContext& ctx) {
  // Done before looking for a token, so the configuration goes even when none is stored or the
  // file cannot be read.
  remove_tool_server_config();
  Result<std::optional<StoredToken>> stored = get_stored_token();
  if (!stored.ok() || !stored->has_value()) return;
  const std::optional<std::string> issuer = token_issuer(ctx, **stored);
  if (!issuer) {
    log_line("[auth] token revoke: the portal that issued the token is not known, not revoked");
    return;
  }
  const std::string address = fmt::format("{}/api/v1/auth/desktop-token", *issuer);
  // The task can outlive this call and the token file, so it captures its own copies of the
  // address and the token.
  ctx.pool.spawn([address, bearer = (*stored)->token] { token_revoke_task(address, bearer); });
}

// Every failed step uses up one poll and tries again in the next round, so a passing error does
// not end the watch. With the defaults, it waits 300 times one second, plus the time the requests
// take.
void login_detect_task(CommandContext& ctx, WatcherSettings settings) {
  log_line("[login-detect] Starting login polling...");
  for (int round = 0; round < settings.polls; ++round) {
    // Waiting comes first in each round, and a false result ends the task without finishing a
    // sign-in.
    if (!ctx.clock.sleep_for(settings.interval, ctx.stop)) return;
    Result<std::optional<std::string>> stored = get_token();
    // A token may also arrive by another way, such as acquire_desktop_token, which does not call
    // finish_login itself; this poll then completes the sign-in.
    if (stored.ok() && stored->has_value()) {
      log_line("[login-detect] Token found, emitting auth-success");
      finish_login(ctx);
      return;
    }
    Result<std::string> address = ctx.windows.web_view_url(kLogin);
    if (!address.ok()) {
      log_line("[login-detect] Error getting URL: {}", address.error());
      continue;
    }
    // Logs rounds 0, 5, 10 and so on, at most 60 lines in 300 polls.
    if (round % 5 == 0) log_line("[login-detect] URL: {}", redact_url(*address));
    if (is_sign_in_page(*address)) continue;
    log_line("[login-detect] User navigated to dashboard, acquiring token...");
    // Loaded anew in each round. The cookie host, the exchange address and the portal saved with
    // the token all come from this one copy and so agree.
    const AppConfig config = ctx.config.load();
    Result<std::vector<WebCookie>> cookies = ctx.windows.web_view_cookies(kLogin);
    if (!cookies.ok()) {
      log_line("[login-detect] Error getting cookies: {}", cookies.error());
      continue;
    }
    const std::string host = url_host(config.dashboard_url);
    const std::string header = cookie_header_for_host(*cookies, host);
    log_line("[login-detect] Cookies: {} total, header for {}: empty={}", cookies->size(), host,
             header.empty() ? "true" : "false");
    // No cookie for the portal's host means there is nothing to exchange yet, so no request is
    // sent.
    if (header.empty()) continue;
    const HttpOutcome outcome = send_exchange(config, header);
    if (!outcome.answered()) {
      log_line("[login-detect] Token endpoint error: {}", outcome.failure.description);
      continue;
    }
    log_line("[login-detect] Token endpoint: {}", status_line(outcome.response->status));
    if (outcome.response->status < 200 || outcome.response->status > 299) continue;
    Result<json::Value> answer = json::parse(outcome.response->body);
    if (!answer.ok() || !answer->is_object()) continue;
    auto token = answer->find("token");
    // The object test above must precede the lookup, and a token of another type is treated like a
    // missing one.
    if (token == answer->end() || !token->is_string()) continue;
    // A token that could not be stored is no sign-in: the watcher goes on.
    if (Status written = write_token_file(token->get<std::string>(), config.dashboard_url);
        !written.ok()) {
      log_line("[login-detect] Token could not be stored: {}", written.error());
      continue;
    }
    log_line("[login-detect] Token stored! Emitting auth-success");
    finish_login(ctx);
    return;
  }
  log_line("[login-detect] Polling timed out");
}

namespace {

Status start_sign_in_window(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  // The window has to exist before the watcher starts, since the watcher reads its address; if
  // opening fails, no watcher is started.
  MVL_TRY(
      ctx.windows.open_login_window(login_page_url(config.dashboard_url, config.backend_profile)));
  (void)ctx.windows.show_window(kLogin);
  // The task holds a reference, so the context must outlive the pool's tasks.
  ctx.pool.spawn([&ctx] { login_detect_task(ctx); });
  return {};
}

}  // namespace

// The old token is removed before the new watcher starts; otherwise its first poll would find that
// token and finish the login at once. A failed deletion is ignored here, while logout returns it.
Status open_login(CommandContext& ctx) {
  revoke_desktop_token(ctx);
  (void)delete_token_file();
  clear_identity();
  // Clears the earlier session's cookies, which could otherwise sign the previous user in again.
  if (ctx.windows.has_web_view(kDashboard)) (void)ctx.windows.clear_browsing_data(kDashboard);
  if (ctx.windows.has_window(kLogin)) {
    (void)ctx.windows.clear_browsing_data(kLogin);
    (void)ctx.windows.close_window(kLogin);
  }
  return start_sign_in_window(ctx);
}

Status logout(CommandContext& ctx) {
  log_line("[logout] Starting logout...");
  revoke_desktop_token(ctx);
  // A failure returns here, before the identity, the tray or any window is touched.
  MVL_TRY(delete_token_file());
  clear_identity();
  ctx.tray.set_account_menu_items_enabled(false);
  log_line("[logout] Token deleted, tray items disabled");
  if (ctx.windows.has_web_view(kDashboard)) {
    (void)ctx.windows.clear_browsing_data(kDashboard);
    log_line("[logout] Dashboard cookies cleared");
  }
  if (ctx.windows.has_window("main")) {
    (void)ctx.windows.destroy_window("main");
    log_line("[logout] Main window destroyed");
  }
  MVL_TRY(start_sign_in_window(ctx));
  log_line("[logout] Login window created");
  // Comes last, so that the settings window stays open when the sign-in window could not be
  // created.
  if (ctx.windows.has_window("settings")) {
    (void)ctx.windows.destroy_window("settings");
    log_line("[logout] Settings window destroyed");
  }
  return {};
}

Result<json::Value> acquire_desktop_token(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  // This error stands when neither the dashboard view nor the login window exists.
  Result<std::vector<WebCookie>> cookies = Error{"No usable webview found"};
  // The dashboard is preferred. If it exists but its cookies cannot be read, that error is
  // returned and the login window is not tried.
  if (ctx.windows.has_web_view(kDashboard)) {
    cookies = ctx.windows.web_view_cookies(kDashboard);
  } else if (ctx.windows.has_window(kLogin)) {
    cookies = ctx.windows.web_view_cookies(kLogin);
  }
  if (!cookies.ok()) return std::move(cookies).take_error();
  const std::string header = cookie_header_for_host(*cookies, url_host(config.dashboard_url));
  const HttpOutcome outcome = send_exchange(config, header);
  if (!outcome.answered()) return Error{outcome.failure.description};
  const long status = outcome.response->status;
  if (status < 200 || status > 299) return Error{"Failed to acquire token: " + status_line(status)};
  Result<json::Value> answer = json::parse(outcome.response->body);
  if (!answer.ok()) return answer.error_record().prefixed("error decoding response body: ");
  if (!answer->is_object()) return Error{"No token in response"};
  auto token = answer->find("token");
  if (token == answer->end() || !token->is_string()) return Error{"No token in response"};
  // The token is stored before the answer is handed back, so a failed write is reported as an
  // error and not as a success.
  MVL_TRY(write_token_file(token->get<std::string>(), config.dashboard_url));
  return std::move(answer).value();
}

Status open_main_window(CommandContext& ctx) { return ctx.windows.show_main_window(); }

}  // namespace mvl
