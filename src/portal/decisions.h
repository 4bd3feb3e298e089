#pragma once
// Decision requests (a question one team member puts to another about a
// shared project, optionally with an amount) and the manager overview, on
// the portal's desktop API. The front end writes the bodies; they are
// checked here and sent exactly as received. Listing the open requests
// addressed to the user writes their number into the PortalInboxCache
// (portal/reports.h). Every failed check is "invalid_input", and nothing is
// sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.h"
#include "core/json.h"
#include "core/result.h"
#include "portal/api_client.h"

namespace mvl {

// 1 to 12 ASCII digits, optionally "." and 1 or 2 digits.
bool is_amount_text(std::string_view text);
// Exactly three ASCII capitals.
bool is_currency_code(std::string_view text);

Status decision_request_body(const json::Value& body);
Status decision_action_body(const json::Value& body);

struct DecisionListQuery {
  QueryPairs pairs;
  bool recount = false;  // "to_me", "open", no project
};

// The list's query pairs in order: "box", "projectId", "status" (only
// "open" or "recent"), "limit" (clamped to 1..100).
Result<DecisionListQuery> decision_list_query(const std::string& which,
                                              std::optional<std::int64_t> project_id,
                                              const std::optional<std::string>& status,
                                              std::optional<std::uint32_t> limit);

// Stores the number of "open" elements of the answer's "requests" (0 for a
// failed request) and emits "inbox-counts-changed" when it changed.
void note_open_decision_requests(CommandContext& ctx, const Result<json::Value>& outcome);

Result<json::Value> decision_requests(CommandContext& ctx, const std::string& which,
                                      std::optional<std::int64_t> project_id,
                                      const std::optional<std::string>& status,
                                      std::optional<std::uint32_t> limit);
Result<json::Value> create_decision_request(CommandContext& ctx, const json::Value& body);
Result<json::Value> act_on_decision_request(CommandContext& ctx, std::int64_t id,
                                            const json::Value& body);
Result<json::Value> manager_overview(CommandContext& ctx);

}  // namespace mvl
