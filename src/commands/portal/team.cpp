/*
 * Binds the commands for members, project grants and groups to their functions, identifying
 * projects by cloud id and groups by group id.
 */
#include "commands/portal/team.h"

#include "portal/team.h"

namespace mvl {

void register_team_commands(CommandTable& table) {
  using K = CommandKind;
  using Id = std::int64_t;
  table.add("crew_org_members", K::async,
            [](CommandContext& ctx) { return crew_org_members(ctx); });
  table.add("crew_project_grants", K::async, crew_project_grants, arg<Id>("cloudId"));
  // `grants` stays a raw JSON value, as `members` does below, so a wrong shape inside it is not
  // caught by the decoding here.
  table.add("crew_set_project_grants", K::async, crew_set_project_grants, arg<Id>("cloudId"),
            arg<json::Value>("grants"));
  table.add("crew_groups", K::async, [](CommandContext& ctx) { return crew_groups(ctx); });
  table.add("crew_create_group", K::async, crew_create_group, arg<std::string>("name"));
  table.add("crew_set_group_members", K::async, crew_set_group_members, arg<Id>("groupId"),
            arg<json::Value>("members"));
  table.add("crew_delete_group", K::async, crew_delete_group, arg<Id>("groupId"));
}

}  // namespace mvl
