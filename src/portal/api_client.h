#pragma once
// The portal client: `ApiClient` (base URL, desktop token, team), the rules
// every portal request follows (bearer token, "X-Team-Id", JSON), the error
// texts a failed request turns into, the sender of the desktop API
// (`/api/v1/desktop/...`) and the probe of the portal's status.
//
// An `ApiClient` is built for one command or one background run and dropped
// at its end; nothing is cached. Every helper that sends runs on the calling
// task's thread and waits for the answer: 10 s to connect, 30 s in all (6 s
// in all for the status probe). There are no retries. Error texts reach the
// front end unchanged:
//   "Unauthorized", "RateLimited", "Invalid:<code>", "Forbidden:<code>",
//   "NotFound:<code>", "RouteMissing", "Conflict:<code>[ <members>]",
//   "AssistantUnavailable:<until>", "API error: <status>[ <phrase>]",
//   "offline" (no connection could be made), "unknown" (anything else
//   without a usable answer; logged).
// The token is sent only as the Authorization header of requests to the
// base URL's host; it is never logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/http.h"

namespace mvl {

// "Mozilla/5.0 MervolineShell/2.0 Mervoline/0.1".
std::string_view portal_user_agent();

struct ApiClient {
  std::optional<std::int64_t> team_id;
  std::string base_url;
  std::string token;
  HttpClient http{HttpSettings{}};
};

// The portal client's own HTTP settings: 30 s in all, 10 s to connect, the
// fixed User-Agent.
HttpSettings api_client_settings();

// Trailing '/' removed from the base URL; the client built with `settings`.
Result<ApiClient> api_client_new(std::string_view base_url, std::string token,
                                 std::optional<std::int64_t> team_id,
                                 HttpSettings settings = api_client_settings());

// Adds "X-Team-Id" when the client has a team.
HttpRequest add_team_header(const ApiClient& client, HttpRequest request);

// Authorization "Bearer <token>" for a request to the client's portal.
HttpRequest add_bearer(const ApiClient& client, HttpRequest request);

// None for 200..299; "RateLimited", "Unauthorized", else "API error: <status line>".
std::optional<std::string> portal_status_error(long status);
// The same as an error: "Unauthorized" with ErrorCode::unauthorized.
std::optional<Error> portal_status_failure(long status);
// "Unauthorized" with ErrorCode::unauthorized: no token, or a 401.
Error unauthorized_error();

// "offline" for a connection or build failure; else logs and gives "unknown".
std::string send_error_text(const HttpFailure& failure);

// The error text of an answer outside 200..299 (see the header comment).
std::string api_error_text(long status, std::string_view body);
// That text as an error with its code: 401 unauthorized; 404 without a code
// and 405 route_missing; 404 with the portal's code portal_not_found, the
// code in `detail`.
Error api_error(long status, std::string_view body);

// The stored token and the configured portal; `team_id` or else the
// configured selected team. No token: "Unauthorized".
Result<ApiClient> desktop_client(CommandContext& ctx, std::optional<std::int64_t> team_id,
                                 HttpSettings settings = api_client_settings());

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// `{base}/api/v1/desktop/{path}` (leading '/' of the path removed), the
// query pairs form-encoded in order, the JSON body; sent by send_json_request.
Result<json::Value> desktop_request(const ApiClient& client, std::string_view method,
                                    std::string_view path, const QueryPairs& query,
                                    const std::optional<json::Value>& body);

// desktop_client for the selected team, then desktop_request.
Result<json::Value> desktop_call(CommandContext& ctx, std::string_view method,
                                 std::string_view path, const QueryPairs& query,
                                 const std::optional<json::Value>& body);

// Adds the bearer token, "accept: application/json" and the team header,
// sends, and gives the parsed JSON of a 2xx answer or the error text.
Result<json::Value> send_json_request(const ApiClient& client, HttpRequest request);

struct BackendStatus {
  std::string kind;  // "portal", "legacy" or "unknown"
  std::optional<std::string> version;
  std::optional<std::string> environment;
  std::optional<std::string> status;

  bool operator==(const BackendStatus&) const = default;
};

constexpr auto json_record(BackendStatus*) {
  using R = BackendStatus;
  using namespace json::fields;
  return record("BackendStatus", required("kind", &R::kind), nullable("version", &R::version),
                nullable("environment", &R::environment), nullable("status", &R::status));
}

BackendStatus parse_backend_status(long status, std::string_view body);

// GET {dashboard_url}/api/status (6 s), without token; stores the detected
// kind as `backend_profile` unless it is "unknown" or `dashboard_url`
// changed meanwhile. Fails only with the configuration writer's error.
Result<BackendStatus> fetch_backend_status(
    CommandContext& ctx, std::chrono::milliseconds limit = std::chrono::seconds(6));

}  // namespace mvl
