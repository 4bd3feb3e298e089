/*
 * Binds the people and facts commands to the functions that do the work; an absent team id arrives
 * there as an empty optional.
 */
#include "commands/portal/project_people.h"

#include "portal/project_people.h"

namespace mvl {

void register_project_people_commands(CommandTable& table) {
  using K = CommandKind;
  using Id = std::int64_t;
  table.add("desktop_project_people", K::async, desktop_project_people, arg<Id>("cloudId"),
            arg<std::optional<Id>>("teamId"));
  table.add("desktop_project_facts", K::async, desktop_project_facts, arg<Id>("cloudId"),
            arg<std::optional<Id>>("teamId"));
  // The lambda takes the context alone, as this command reads no arguments.
  table.add("desktop_facts_overview", K::async,
            [](CommandContext& ctx) { return desktop_facts_overview(ctx); });
}

}  // namespace mvl
