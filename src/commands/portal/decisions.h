#pragma once
// Commands of the decision-request views and the manager overview
// (portal/decisions.h). All asynchronous; each answers the portal's JSON
// unchanged.
//
//   decision_requests(which, projectId?, status?, limit?)  GET decision-requests
//       which: "to_me" | "from_me" | "project" (needs projectId); status
//       "open"/"recent" sent, any other left out; limit clamped to 1..100.
//       "to_me" + "open" without projectId updates the inbox cache.
//   create_decision_request(body)            POST  decision-requests, body checked
//   act_on_decision_request(id, body)        PATCH decision-requests/{id}, body checked
//   manager_overview                         GET   manager/overview
// Errors: "invalid_input" (nothing sent); "Unauthorized" without a token;
// the portal client's error texts.

#include "app/dispatch.h"

namespace mvl {

void register_decisions_commands(CommandTable& table);

}  // namespace mvl
