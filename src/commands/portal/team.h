#pragma once
// Commands of the team views: members, project grants and groups of the
// selected team on the portal (portal/team.h). All asynchronous.
//
//   crew_org_members                         -> the portal's answer
//   crew_project_grants(cloudId)             -> the portal's answer; "NotFound", "Forbidden"
//   crew_set_project_grants(cloudId, grants) -> null; "NotFound", "Forbidden"
//   crew_groups                              -> the portal's answer
//   crew_create_group(name)                  -> the portal's answer; "name-taken"
//   crew_set_group_members(groupId, members) -> null; "Forbidden"
//   crew_delete_group(groupId)               -> null; "Forbidden"
// `grants` and `members` are any JSON value, required, sent unchanged.
// Every command: "not_signed_in" without a token (nothing sent),
// "Unauthorized", "RateLimited", "API error: <status line>", the HTTP
// client's descriptions of failures.

#include "app/dispatch.h"

namespace mvl {

void register_team_commands(CommandTable& table);

}  // namespace mvl
