/*
 * Sends the portal's team requests, one HTTP exchange per call, and turns each outcome into a
 * Result. The crew_* wrappers choose method, path, body and status texts and pass them to
 * crew_request, which builds a fresh client through crew_client. list_remote_projects takes its
 * client from the caller instead and decodes the answer into typed records. Both go through
 * send_crew and test the outcome in the same order: no answer, status, body that could not be
 * read, JSON that does not parse.
 */
#include "portal/team.h"

#include <fmt/format.h>

#include "portal/identity.h"

namespace mvl {

namespace {

constexpr std::string_view kCrewvault = "/api/v1/crewvault/";

std::string decoding_failure(const std::string& detail) {
  return "error decoding response body: " + detail;
}

// `path` is appended unescaped and needs no leading slash: "groups/7" gives base_url +
// "/api/v1/crewvault/groups/7". Without a body, no content-type header is set here.
HttpOutcome send_crew(const ApiClient& client, std::string_view method, std::string_view path,
                      const std::optional<json::Value>& body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = fmt::format("{}{}{}", client.base_url, kCrewvault, path);
  if (body) {
    request.body = json::dump_compact(*body);
    request.headers.emplace_back("content-type", "application/json");
  }
  return client.http.send(add_team_header(client, add_bearer(client, std::move(request))));
}

}  // namespace

Result<std::vector<RemoteProject>> list_remote_projects(const ApiClient& client) {
  const HttpOutcome outcome = send_crew(client, "GET", "projects", std::nullopt);
  // `response` may be dereferenced only once this check has passed.
  if (!outcome.answered()) return Error{outcome.failure.description};
  const HttpResponse& answer = *outcome.response;
  // Tested before body_error, so an error status is reported even when its body could not be read.
  if (std::optional<std::string> error = portal_status_error(answer.status)) return Error{*error};
  if (answer.body_error) return Error{decoding_failure(*answer.body_error)};
  Result<RemoteProjectsBody> body = json::read_text<RemoteProjectsBody>(answer.body);
  if (!body.ok()) return body.error_record().reworded(decoding_failure(body.error()));
  return std::move(body->projects);
}

Result<ApiClient> crew_client(CommandContext& ctx) {
  // One loaded config supplies the URL for both the token lookup and the client, so the token goes
  // to the portal it was looked up for.
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token, get_token_for(config.dashboard_url));
  if (!token) return Error{"not_signed_in"};
  return api_client_new(config.dashboard_url, std::move(*token), config.selected_team_id);
}

Result<json::Value> crew_request(CommandContext& ctx, std::string_view method,
                                 std::string_view path, const std::optional<json::Value>& body,
                                 const std::vector<CrewStatusText>& statuses, bool read_answer) {
  MVL_ASSIGN_OR_RETURN(ApiClient client, crew_client(ctx));
  const HttpOutcome outcome = send_crew(client, method, path, body);
  if (!outcome.answered()) return Error{outcome.failure.description};
  const HttpResponse& answer = *outcome.response;
  // These must run before portal_status_error, which would otherwise answer a listed status such
  // as 404 with its general text.
  for (const CrewStatusText& own : statuses) {
    if (answer.status == own.status) return Error{own.text};
  }
  if (std::optional<std::string> error = portal_status_error(answer.status)) return Error{*error};
  // Returns before body_error is looked at, so a write the portal accepted succeeds even if its
  // answer body was cut short.
  if (!read_answer) return json::Value();
  if (answer.body_error) return Error{decoding_failure(*answer.body_error)};
  Result<json::Value> parsed = json::parse(answer.body);
  if (!parsed.ok()) return parsed.error_record().reworded(decoding_failure(parsed.error()));
  return std::move(parsed).value();
}

Result<json::Value> crew_org_members(CommandContext& ctx) {
  return crew_request(ctx, "GET", "members", std::nullopt, {}, true);
}

Result<json::Value> crew_project_grants(CommandContext& ctx, std::int64_t cloud_id) {
  return crew_request(ctx, "GET", fmt::format("projects/grants?projectId={}", cloud_id),
                      std::nullopt, {{404, "NotFound"}, {403, "Forbidden"}}, true);
}

Result<json::Value> crew_set_project_grants(CommandContext& ctx, std::int64_t cloud_id,
                                            const json::Value& grants) {
  json::Value body = json::Value::object();
  body["grants"] = grants;
  // The id travels in the body here, while the matching GET puts it in the query.
  body["projectId"] = cloud_id;
  return crew_request(ctx, "PUT", "projects/grants", body, {{404, "NotFound"}, {403, "Forbidden"}},
                      false);
}

Result<json::Value> crew_groups(CommandContext& ctx) {
  return crew_request(ctx, "GET", "groups", std::nullopt, {}, true);
}

Result<json::Value> crew_create_group(CommandContext& ctx, const std::string& name) {
  json::Value body = json::Value::object();
  body["name"] = name;
  // Only 409 gets its own text; a 403 falls through to the general status errors, unlike in the
  // two group calls below.
  return crew_request(ctx, "POST", "groups", body, {{409, "name-taken"}}, true);
}

Result<json::Value> crew_set_group_members(CommandContext& ctx, std::int64_t group_id,
                                           const json::Value& members) {
  json::Value body = json::Value::object();
  body["members"] = members;
  return crew_request(ctx, "PUT", fmt::format("groups/{}", group_id), body, {{403, "Forbidden"}},
                      false);
}

Result<json::Value> crew_delete_group(CommandContext& ctx, std::int64_t group_id) {
  return crew_request(ctx, "DELETE", fmt::format("groups/{}", group_id), std::nullopt,
                      {{403, "Forbidden"}}, false);
}

}  // namespace mvl
