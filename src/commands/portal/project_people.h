#pragma once
// Commands of the people of a shared project and the facts shared with the
// team (portal/project_people.h). All asynchronous.
//
//   desktop_project_people(cloudId, teamId?)  GET projects/{}/people
//                                             -> PeopleResponse
//   desktop_project_facts(cloudId, teamId?)   GET projects/{}/facts
//                                             -> FactsResponse
//   desktop_facts_overview                    -> FactsOverview {summary,
//                                                projects} or null
// `teamId` absent or null: the selected team. Errors: "Unauthorized"
// without a token (the overview only when a project qualifies); the portal
// client's texts; "unknown" for an answer that is not the record.

#include "app/dispatch.h"

namespace mvl {

void register_project_people_commands(CommandTable& table);

}  // namespace mvl
