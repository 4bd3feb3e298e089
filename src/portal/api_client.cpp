/*
 * Builds requests to the portal, sends them and turns every outcome into parsed JSON or a short
 * error text. `desktop_call` reads the configuration and token into a client, `desktop_request`
 * forms the address and body, and `send_json_request` adds the headers, sends and sorts the
 * answer. Answers outside 200..299 go through `api_error`, which derives its codes partly from the
 * text made by `api_error_text`, so those two must change together. The status probe stands apart:
 * it sends no token and records the kind of backend it finds in the configuration.
 */
#include "portal/api_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/limits.h"
#include "core/log.h"
#include "core/text.h"
#include "portal/identity.h"

namespace mvl {

namespace {

// ASCII only and independent of the locale. Space and ':' are left out, which keeps a code apart
// from the prefix and the members around it in the error texts.
bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view portal_user_agent() { return "Mozilla/5.0 MervolineShell/2.0 Mervoline/0.1"; }

HttpSettings api_client_settings() {
  HttpSettings settings;
  settings.total_timeout = std::chrono::seconds(30);
  settings.connect_timeout = std::chrono::seconds(10);
  settings.user_agent = std::string(portal_user_agent());
  return settings;
}

// Stripping the slashes lets later code append "/api/..." with exactly one slash. Fails when the
// HTTP client cannot be made from the settings.
Result<ApiClient> api_client_new(std::string_view base_url, std::string token,
                                 std::optional<std::int64_t> team_id, HttpSettings settings) {
  MVL_ASSIGN_OR_RETURN(HttpClient http, make_http_client(std::move(settings)));
  ApiClient client;
  client.team_id = team_id;
  client.base_url = std::string(strip_trailing_slashes(base_url));
  client.token = std::move(token);
  client.http = std::move(http);
  return client;
}

// Takes the request by value and returns it, so header helpers can be nested; without a team it
// comes back unchanged.
HttpRequest add_team_header(const ApiClient& client, HttpRequest request) {
  if (client.team_id) request.headers.emplace_back("X-Team-Id", std::to_string(*client.team_id));
  return request;
}

HttpRequest add_bearer(const ApiClient& client, HttpRequest request) {
  request.headers.emplace_back("Authorization", "Bearer " + client.token);
  return request;
}

// The two special statuses are tested first; any other status outside 200..299 gets the general
// text, so 204 gives none and 500 gives "API error: " with its status line.
std::optional<std::string> portal_status_error(long status) {
  if (status == 429) return std::string("RateLimited");
  if (status == 401) return std::string("Unauthorized");
  if (status >= 200 && status <= 299) return std::nullopt;
  return "API error: " + status_line(status);
}

std::optional<Error> portal_status_failure(long status) {
  std::optional<std::string> text = portal_status_error(status);
  if (!text) return std::nullopt;
  // Replaced by the shared error because the text alone would lose the code that marks a missing
  // or refused token.
  if (status == 401) return unauthorized_error();
  return Error{std::move(*text)};
}

Error unauthorized_error() { return Error{"Unauthorized", ErrorCode::unauthorized}; }

// The description goes to the log and not into the returned text, so the caller sees just one of
// two fixed words.
std::string send_error_text(const HttpFailure& failure) {
  if (failure.kind == HttpFailureKind::connect || failure.kind == HttpFailureKind::build) {
    return "offline";
  }
  log_line("[desktop] no answer: {}", failure.description);
  return "unknown";
}

std::string api_error_text(long status, std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  // Points into `parsed`, and is null when the body is not JSON or not an object; the status then
  // decides alone.
  const json::Value* object = parsed.ok() && parsed->is_object() ? &parsed.value() : nullptr;
  std::string raw;
  if (object != nullptr) {
    auto it = object->find("error");
    if (it != object->end() && it->is_string()) raw = it->get<std::string>();
  }
  // A code with any other character is dropped whole, not shortened: "team_full" stays, "team
  // full" becomes empty.
  const std::string code = std::all_of(raw.begin(), raw.end(), is_code_char) ? raw : std::string();
  switch (status) {
    case 400:
      return "Invalid:" + code;
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden:" + code;
    case 404:
      // Tests `raw`, not `code`: {"error":"no such card"} gives "NotFound:" with an empty code,
      // while a body without an error text means the route itself is missing.
      return raw.empty() ? std::string("RouteMissing") : "NotFound:" + code;
    case 405:
      return "RouteMissing";
    case 409: {
      // The error is itself a member, so a size above 1 means there is more to pass on.
      // {"error":"stale","version":7} gives: Conflict:stale {"version":7}.
      if (object != nullptr && !code.empty() && object->size() > 1) {
        json::Value rest = *object;  // members kept in byte order of the keys
        rest.erase("error");
        return fmt::format("Conflict:{} {}", code, json::dump_compact(rest));
      }
      return "Conflict:" + code;
    }
    case 429:
      return "RateLimited";
    case 503:
      // A matching code can only have come from the object, so `object` is not null here. Other
      // 503 answers leave the switch for the general text.
      if (code == "assistant_unavailable") {
        std::string until;
        auto it = object->find("until");
        if (it != object->end() && it->is_string()) until = it->get<std::string>();
        return "AssistantUnavailable:" + until;
      }
      break;
    default:
      break;
  }
  return fmt::format("API error: {}", status);
}

Error api_error(long status, std::string_view body) {
  Error error{api_error_text(status, body)};
  if (status == 401) error.code = ErrorCode::unauthorized;
  if (status == 405) error.code = ErrorCode::route_missing;
  // Reads the decision back from the text: "NotFound:card_gone" gives portal_not_found with the
  // detail card_gone, and "RouteMissing" gives route_missing. The detail may be empty.
  if (status == 404) {
    constexpr std::string_view kNotFound = "NotFound:";
    const std::string_view text = error.message;
    if (text.starts_with(kNotFound)) {
      error.code = ErrorCode::portal_not_found;
      error.detail = std::string(text.substr(kNotFound.size()));
    } else {
      error.code = ErrorCode::route_missing;
    }
  }
  return error;
}

Result<ApiClient> desktop_client(CommandContext& ctx, std::optional<std::int64_t> team_id,
                                 HttpSettings settings) {
  // One snapshot supplies the address, the token lookup and the team, so a token is not paired
  // with another portal's address if the settings change meanwhile.
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token, get_token_for(config.dashboard_url));
  // A failed lookup has already returned its own error above; this is a lookup that worked but
  // found no token.
  if (!token) return unauthorized_error();
  return api_client_new(config.dashboard_url, std::move(*token),
                        team_id ? team_id : config.selected_team_id, std::move(settings));
}

Result<json::Value> desktop_request(const ApiClient& client, std::string_view method,
                                    std::string_view path, const QueryPairs& query,
                                    const std::optional<json::Value>& body) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  HttpRequest request;
  request.method = std::string(method);
  request.url = fmt::format("{}/api/v1/desktop/{}", client.base_url, path);
  if (!query.empty()) {
    // The path may bring its own query: "cards?open=1" with the pair limit, 5 ends in
    // "cards?open=1&limit=5".
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [key, value] : query) {
      if (!first) request.url += '&';
      first = false;
      request.url += form_urlencode(key) + "=" + form_urlencode(value);
    }
  }
  // An absent body sends neither content nor content type; a body holding JSON null is present and
  // is sent as the text null.
  if (body) {
    request.body = json::dump_compact(*body);
    request.headers.emplace_back("content-type", "application/json");
  }
  return send_json_request(client, std::move(request));
}

// The client is made anew for each call, so a changed portal, team or token takes effect with the
// next one.
Result<json::Value> desktop_call(CommandContext& ctx, std::string_view method,
                                 std::string_view path, const QueryPairs& query,
                                 const std::optional<json::Value>& body) {
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, std::nullopt));
  return desktop_request(client, method, path, query, body);
}

Result<json::Value> send_json_request(const ApiClient& client, HttpRequest request) {
  request = add_team_header(client, add_bearer(client, std::move(request)));
  request.headers.emplace_back("accept", "application/json");
  // A limit set by the caller stands; the default fills in only when there is none.
  if (!request.max_body) request.max_body = kMaxCardPageBytes;
  const HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{send_error_text(outcome.failure)};
  const HttpResponse& answer = *outcome.response;
  // Comes before the status test, so an oversized error answer also gives "unknown" and its body
  // is never parsed. The shift turns bytes into MiB: 8388608 >> 20 is 8.
  if (answer.over_limit) {
    log_line("[desktop] answer above {} MiB refused", *request.max_body >> 20);
    return Error{"unknown"};
  }
  if (answer.status >= 200 && answer.status <= 299) {
    // The status arrived but the body broke off, so there is no result to return even though the
    // portal may have carried out the request.
    if (answer.body_error) {
      log_line("[desktop] answer lost after {}: {}", answer.status, *answer.body_error);
      return Error{"unknown"};
    }
    Result<json::Value> parsed = json::parse(answer.body);
    if (!parsed.ok()) {
      log_line("[desktop] unreadable answer: {}", parsed.error());
      return Error{"unknown"};
    }
    return std::move(parsed).value();
  }
  // A broken body is treated as empty and the status alone decides: a 404 then gives
  // "RouteMissing" and a 409 "Conflict:".
  return api_error(answer.status, answer.body_error ? std::string_view() : answer.body);
}

// A portal is recognised by a `checks` object in an answer with status 200 or 503; everything else
// counts as legacy. Status 503 is accepted so that a portal reporting trouble is still recognised.
BackendStatus parse_backend_status(long status, std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  BackendStatus out{"legacy", std::nullopt, std::nullopt, std::nullopt};
  if (!parsed.ok() || !parsed->is_object() || (status != 200 && status != 503)) return out;
  auto checks = parsed->find("checks");
  if (checks == parsed->end() || !checks->is_object()) return out;
  out.kind = "portal";
  // A member that is missing or not a string is left unset and does not change the detected kind.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = parsed->find(key);
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  out.version = text("version");
  out.environment = text("environment");
  out.status = text("status");
  return out;
}

Result<BackendStatus> fetch_backend_status(CommandContext& ctx, std::chrono::milliseconds limit) {
  // Returned as a normal result, not an error, when the client cannot be made or no answer comes;
  // the stored profile then stays as it was.
  const BackendStatus unknown{"unknown", std::nullopt, std::nullopt, std::nullopt};
  const std::string probed = ctx.config.load().dashboard_url;
  HttpSettings settings;
  settings.total_timeout = limit;
  Result<HttpClient> http = make_http_client(settings);
  if (!http.ok()) return unknown;
  HttpRequest request;
  request.url = fmt::format("{}/api/status", strip_trailing_slashes(probed));
  request.headers.emplace_back("accept", "application/json");
  const HttpOutcome outcome = http->send(request);
  if (!outcome.answered()) return unknown;
  const HttpResponse& answer = *outcome.response;
  BackendStatus status =
      parse_backend_status(answer.status, answer.body_error ? std::string_view() : answer.body);
  if (status.kind == "unknown") return status;
  // The address is compared again because it may have changed while the probe waited, and a kind
  // found at one address must not be stored for another. The callback returns false when it leaves
  // the configuration unchanged.
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    if (config.dashboard_url != probed || config.backend_profile == status.kind) return false;
    config.backend_profile = status.kind;
    return true;
  }));
  return status;
}

}  // namespace mvl
