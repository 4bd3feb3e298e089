#pragma once
// Questions to a team's knowledge assistant and what the user says about the
// answers: the question itself (`ask_collection`: the desktop route first
// when the backend is the portal, the older collections route otherwise or
// when the portal lacks the desktop route), the shaping of the portal's
// answer into what the front end shows, and the bodies of an answer report
// and a message rating.
//
// A question keeps no state between calls: the front end sends the earlier
// turns again each time. Each question builds its own HTTP client (120 s in
// all, 10 s to connect), since answers take longer than other portal
// requests. Requests about one collection carry the team that owns the
// synced collection (lookups.h `collection_team_id`), else the selected
// team. Errors are the portal client's texts (portal/api_client.h) and
// "empty_question", "Invalid:type", "Invalid:question", "API error: no id".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

using ChatHistory = std::vector<std::pair<std::string, std::string>>;

struct DesktopAskResponse {
  std::string answer;
  std::vector<json::Value> sources;
  std::optional<json::Value> conversation_id;
  std::optional<std::int64_t> message_id;
  std::optional<std::string> message;
  std::optional<std::string> model;
  std::optional<bool> did_know_answer;
};

constexpr auto json_record(DesktopAskResponse*) {
  using R = DesktopAskResponse;
  using namespace json::fields;
  return record("DesktopAskResponse", defaulted("answer", &R::answer),
                defaulted("sources", &R::sources), nullable("conversation_id", &R::conversation_id),
                nullable("message_id", &R::message_id), nullable("message", &R::message),
                nullable("model", &R::model), nullable("did_know_answer", &R::did_know_answer));
}

struct AskResponse {
  std::string answer;
  std::vector<json::Value> sources;
  std::vector<json::Value> results;
  std::optional<std::string> message;
};

constexpr auto json_record(AskResponse*) {
  using R = AskResponse;
  using namespace json::fields;
  return record("AskResponse", defaulted("answer", &R::answer), defaulted("sources", &R::sources),
                defaulted("results", &R::results), nullable("message", &R::message));
}

// The first of `keys` whose value in the object `value` is a text (an empty
// text counts); none when `value` is no object or no key holds a text.
std::optional<std::string> json_first_string(const json::Value& value,
                                             const std::vector<std::string_view>& keys);

// One citation {document, id, pages, title} per source that has a title, a
// card id or a document; others are skipped. Pages keep only integers.
json::Value parse_source_refs(const std::vector<json::Value>& sources);

// The card ids (card_id, knowledgeId, knowledge_id) of the sources, in order.
std::vector<std::string> card_ids_of_results(const std::vector<json::Value>& sources);

// The desktop answer as the front end reads it: answer, cardIds, citations,
// conversationId (a number written as text), didKnow, message, messageId,
// minScore (the smallest numeric source score, or null).
json::Value ask_answer_json(const DesktopAskResponse& answer);

// The older route's answer: answer, citations (from sources, else results),
// message.
json::Value older_answer_json(const AskResponse& answer);

// The whole question; "empty_question" for a blank one (nothing sent).
Result<json::Value> ask_collection(CommandContext& ctx, std::int32_t collection_id,
                                   const std::string& question, const ChatHistory& history);

// The report of a wrong answer: "Invalid:type" unless `type` is "missing",
// "incorrect" or "outdated" (checked first), "Invalid:question" for a blank
// question. The comment is trimmed and cut to 1000 characters (null when
// nothing is left); the question is trimmed, the answer sent unchanged.
Result<json::Value> report_answer_body(std::string_view question, std::string_view answer,
                                       const std::vector<std::string>& card_ids,
                                       std::string_view type,
                                       const std::optional<std::string>& comment,
                                       std::optional<double> confidence,
                                       const std::optional<std::string>& conversation_id);

// {"feedbackId": id or null, "feedbackType": type}: the rating of one message.
json::Value message_rating_body(std::string_view type, std::optional<std::int64_t> feedback_id);

// The team of a synced collection of the configured workspace, if found.
std::optional<std::int64_t> synced_collection_team(CommandContext& ctx,
                                                   std::uint32_t collection_id);

// PATCH {base}/api/messages/<id>/feedback with the rating body.
Result<json::Value> send_message_rating(CommandContext& ctx, std::optional<std::int64_t> team,
                                        std::int64_t message_id, const json::Value& body);

}  // namespace mvl
