#pragma once
// Team administration on the portal's Crewvault service
// (`/api/v1/crewvault/`): the team's members, the grants of a shared project,
// the team's groups, and the list of the team's shared projects.
//
// The administration requests are thin: the stored desktop token, the
// configured portal and selected team, one request, a few statuses mapped to
// fixed texts, and the portal's JSON answer (or null) handed back unread.
// Errors, in the order they are decided:
//   "not_signed_in"        no desktop token stored (nothing is sent)
//   the token reader's or the client builder's text
//   the HTTP client's description of a request that got no answer
//   the request's own statuses ("NotFound", "Forbidden", "name-taken")
//   "Unauthorized" (401), "RateLimited" (429), "API error: <status line>"
//   "error decoding response body: ..." for an answer that is not JSON
// Nothing is retried, no event is emitted, no local state changes; a 401
// does not sign the user out. Called from the command topic
// commands/portal/team.h and from the team project sync.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/api_client.h"

namespace mvl {

// One shared project of the user's team, as the portal lists it.
struct RemoteProject {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> status;  // "moved" once the project was retired
  std::int64_t file_count = 0;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> visibility;
  std::optional<std::int64_t> owner_user_id;

  bool operator==(const RemoteProject&) const = default;
};

constexpr auto json_record(RemoteProject*) {
  using R = RemoteProject;
  using namespace json::fields;
  return record("RemoteProject", required("id", &R::id), required("name", &R::name),
                nullable("status", &R::status), defaulted("fileCount", &R::file_count),
                nullable("lastSyncAt", &R::last_sync_at), nullable("visibility", &R::visibility),
                nullable("ownerUserId", &R::owner_user_id));
}

struct RemoteProjectsBody {
  std::vector<RemoteProject> projects;
};

constexpr auto json_record(RemoteProjectsBody*) {
  using R = RemoteProjectsBody;
  using namespace json::fields;
  return record("RemoteProjectsBody", required("projects", &R::projects));
}

// GET /api/v1/crewvault/projects with the client's token and team; the
// portal's order kept.
Result<std::vector<RemoteProject>> list_remote_projects(const ApiClient& client);

// The portal client of the administration requests: "not_signed_in"
// without a stored token.
Result<ApiClient> crew_client(CommandContext& ctx);

// One administration request. `statuses` are tried first, in order; then
// portal_status_error. With `read_answer` the answer's JSON comes back,
// otherwise null without reading the body.
struct CrewStatusText {
  long status;
  const char* text;
};
Result<json::Value> crew_request(CommandContext& ctx, std::string_view method,
                                 std::string_view path, const std::optional<json::Value>& body,
                                 const std::vector<CrewStatusText>& statuses, bool read_answer);

Result<json::Value> crew_org_members(CommandContext& ctx);
Result<json::Value> crew_project_grants(CommandContext& ctx, std::int64_t cloud_id);
Result<json::Value> crew_set_project_grants(CommandContext& ctx, std::int64_t cloud_id,
                                            const json::Value& grants);
Result<json::Value> crew_groups(CommandContext& ctx);
Result<json::Value> crew_create_group(CommandContext& ctx, const std::string& name);
Result<json::Value> crew_set_group_members(CommandContext& ctx, std::int64_t group_id,
                                           const json::Value& members);
Result<json::Value> crew_delete_group(CommandContext& ctx, std::int64_t group_id);

}  // namespace mvl
