/*
 * Binds command names to the portal's decision functions and adds no logic of its own; the
 * argument types listed here decide how each call is read.
 */
#include "commands/portal/decisions.h"

#include "portal/decisions.h"

namespace mvl {

void register_decisions_commands(CommandTable& table) {
  using K = CommandKind;
  using Id = std::int64_t;
  table.add("decision_requests", K::async, decision_requests, arg<std::string>("which"),
            arg<std::optional<Id>>("projectId"), arg<std::optional<std::string>>("status"),
            arg<std::optional<std::uint32_t>>("limit"));
  // The body travels as plain JSON, so its fields are checked by the called function, not by the
  // argument parsing.
  table.add("create_decision_request", K::async, create_decision_request, arg<json::Value>("body"));
  table.add("act_on_decision_request", K::async, act_on_decision_request, arg<Id>("id"),
            arg<json::Value>("body"));
  table.add("manager_overview", K::async,
            [](CommandContext& ctx) { return manager_overview(ctx); });
}

}  // namespace mvl
