/*
 * Checks request bodies and list arguments locally, then passes them to `desktop_call`, whose
 * result goes back to the caller unchanged. Each body check walks the fields in a fixed order and
 * returns at the first one that fails, so a bad request costs no network traffic. A list request
 * first becomes a `DecisionListQuery`; its `recount` flag decides whether the answer, good or
 * failed, also updates the open count in the shared `PortalInboxCache`.
 */
#include "portal/decisions.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/event_names.h"
#include "portal/reports.h"

namespace mvl {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using json::member;

// A field left out and a field set to null count as the same thing for every optional field below.
bool absent_or_null(const json::Value* value) { return value == nullptr || value->is_null(); }

// Accepts 1 up to INT64_MAX. The JSON value may hold an integer as unsigned or signed, so both
// forms are handled; the upper bound keeps 9223372036854775808, which fits only the unsigned form,
// from passing. A fraction type such as 5.0 is refused.
bool is_positive_id(const json::Value* value) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v >= 1 && v <= static_cast<std::uint64_t>(INT64_MAX);
  }
  return value->is_number_integer() && value->get<std::int64_t>() >= 1;
}

bool is_action_id_value(const json::Value* value) {
  return value != nullptr && value->is_string() &&
         is_action_id(value->get_ref<const std::string&>());
}

// A string whose trimmed length lies in [least, most].
bool text_within(const json::Value* value, std::size_t least, std::size_t most) {
  // Even with `least` 0 the value must be a string, so a number or an object never passes as blank
  // text.
  if (value == nullptr) return false;
  const auto [is_text, length] = trimmed_text_len(*value);
  return is_text && length >= least && length <= most;
}

// The same error for each failed check: the caller does not learn which field was refused.
Error invalid() { return Error{invalid_input_error()}; }

}  // namespace

bool is_amount_text(std::string_view text) {
  // Without a dot, `find` gives npos and `whole` is the entire text. "12.5" splits into "12" and
  // "5"; ".5" fails on the empty whole part, "12." on the empty cents, and "1.2.3" because "2.3"
  // is three characters long.
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (whole.empty() || whole.size() > 12 || !std::all_of(whole.begin(), whole.end(), is_digit)) {
    return false;
  }
  if (dot == std::string_view::npos) return true;
  const std::string_view cents = text.substr(dot + 1);
  return !cents.empty() && cents.size() <= 2 && std::all_of(cents.begin(), cents.end(), is_digit);
}

bool is_currency_code(std::string_view text) {
  // The length is tested too because `all_of` is true for an empty range.
  return text.size() == 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Fields not named here are not looked at and travel on with the body.
Status decision_request_body(const json::Value& body) {
  if (!is_action_id_value(member(body, "clientRequestId"))) return invalid();
  if (!is_positive_id(member(body, "projectId"))) return invalid();
  if (!is_positive_id(member(body, "addresseeId"))) return invalid();
  if (!text_within(member(body, "title"), 1, 140)) return invalid();
  const json::Value* context = member(body, "context");
  if (!absent_or_null(context) && !text_within(context, 0, 600)) return invalid();
  const json::Value* amount = member(body, "amount");
  const bool has_amount = !absent_or_null(amount);
  // `has_amount` comes first because `amount` may be a null pointer here.
  if (has_amount &&
      (!amount->is_string() || !is_amount_text(amount->get_ref<const std::string&>()))) {
    return invalid();
  }
  const json::Value* currency = member(body, "currency");
  if (!absent_or_null(currency)) {
    // A currency needs an amount beside it: "EUR" with a null amount is refused, while an amount
    // without a currency passes.
    if (!currency->is_string() || !is_currency_code(currency->get_ref<const std::string&>()) ||
        !has_amount) {
      return invalid();
    }
  }
  return {};
}

// The action name decides what `text` may be: required for "answer", optional for "accept", absent
// or null for "withdraw" and "undo". Any other name is refused.
Status decision_action_body(const json::Value& body) {
  if (!is_positive_id(member(body, "expectedRevision"))) return invalid();
  if (!is_action_id_value(member(body, "actionId"))) return invalid();
  const json::Value* action = member(body, "action");
  if (action == nullptr || !action->is_string()) return invalid();
  const std::string& name = action->get_ref<const std::string&>();
  const json::Value* text = member(body, "text");
  if (name == "answer") {
    if (!text_within(text, 1, 600)) return invalid();
  } else if (name == "accept") {
    if (!absent_or_null(text) && !text_within(text, 0, 600)) return invalid();
  } else if (name == "withdraw" || name == "undo") {
    // An empty string is not null, so "" is refused here although "accept" takes it.
    if (!absent_or_null(text)) return invalid();
  } else {
    return invalid();
  }
  return {};
}

Result<DecisionListQuery> decision_list_query(const std::string& which,
                                              std::optional<std::int64_t> project_id,
                                              const std::optional<std::string>& status,
                                              std::optional<std::uint32_t> limit) {
  if (which != "to_me" && which != "from_me" && which != "project") return invalid();
  if (which == "project" && !project_id) return invalid();
  DecisionListQuery query;
  // Only the list of open requests across all projects may set the inbox count; a single project's
  // list would overwrite it with a partial number. A missing `status` compares unequal to "open".
  query.recount = which == "to_me" && status == "open" && !project_id;
  query.pairs.emplace_back("box", which);
  if (project_id) {
    MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(*project_id));
    query.pairs.emplace_back("projectId", std::move(id));
  }
  // Another status is left out rather than refused, so the request goes out without that filter.
  if (status == "open" || status == "recent") query.pairs.emplace_back("status", *status);
  // A limit of 0 is sent as 1 and 500 as 100; no limit sends no pair.
  if (limit)
    query.pairs.emplace_back("limit", std::to_string(std::clamp<std::uint32_t>(*limit, 1, 100)));
  return query;
}

void note_open_decision_requests(CommandContext& ctx, const Result<json::Value>& outcome) {
  PortalInboxCache* cache = ctx.states.find<PortalInboxCache>();
  const std::optional<InboxKey> key = current_inbox_key(ctx);
  // Without a cache or a current inbox key there is nowhere to store the count, so nothing is
  // emitted either.
  if (cache == nullptr || !key) return;
  // Stays 0 when the request failed or "requests" is missing or no array; elements without a
  // string status are skipped.
  std::uint64_t count = 0;
  if (outcome.ok()) {
    if (const json::Value* requests = member(outcome.value(), "requests");
        requests != nullptr && requests->is_array()) {
      for (const json::Value& request : *requests) {
        const json::Value* status = member(request, "status");
        if (status != nullptr && status->is_string() &&
            status->get_ref<const std::string&>() == "open") {
          ++count;
        }
      }
    }
  }
  // The value handed back is compared with the new count, so storing 3 over 3 emits nothing.
  if (cache->set_open_decisions(*key, count) != count) {
    events::emit(ctx.events, events::kInboxCountsChanged);
  }
}

Result<json::Value> decision_requests(CommandContext& ctx, const std::string& which,
                                      std::optional<std::int64_t> project_id,
                                      const std::optional<std::string>& status,
                                      std::optional<std::uint32_t> limit) {
  // A refused query returns here and leaves the stored count as it was; only a request that was
  // attempted can change it.
  MVL_ASSIGN_OR_RETURN(DecisionListQuery query,
                       decision_list_query(which, project_id, status, limit));
  Result<json::Value> outcome =
      desktop_call(ctx, "GET", "decision-requests", query.pairs, std::nullopt);
  if (query.recount) note_open_decision_requests(ctx, outcome);
  return outcome;
}

Result<json::Value> create_decision_request(CommandContext& ctx, const json::Value& body) {
  MVL_TRY(decision_request_body(body));
  return desktop_call(ctx, "POST", "decision-requests", {}, body);
}

Result<json::Value> act_on_decision_request(CommandContext& ctx, std::int64_t id,
                                            const json::Value& body) {
  // The id becomes part of the path, so it is converted first and a failure ends the call before
  // the body is checked.
  MVL_ASSIGN_OR_RETURN(std::string text, cloud_id_text(id));
  MVL_TRY(decision_action_body(body));
  return desktop_call(ctx, "PATCH", fmt::format("decision-requests/{}", text), {}, body);
}

Result<json::Value> manager_overview(CommandContext& ctx) {
  return desktop_call(ctx, "GET", "manager/overview", {}, std::nullopt);
}

}  // namespace mvl
