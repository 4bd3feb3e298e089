/*
 * Passes questions to the knowledge assistant and sends ratings and reports about its answers to
 * the portal. A report takes two steps: it first creates a feedback record, then links that
 * record's id to the rated message if one was given. The first step decides the result, and the
 * second can fail without changing it. Ratings and reports look up the collection's team through
 * the same helper.
 */
#include "commands/knowledge/questions.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/log.h"
#include "portal/api_client.h"

namespace mvl {
namespace {

std::optional<std::int64_t> team_of(CommandContext& ctx, std::int64_t collection_id) {
  // Two commands take a signed id, so the range is checked before narrowing: -1 would otherwise
  // become 4294967295 and name another collection. Out of range means no team.
  if (collection_id < 0 || collection_id > 0xFFFFFFFFLL) return std::nullopt;
  return synced_collection_team(ctx, static_cast<std::uint32_t>(collection_id));
}

}  // namespace

Result<json::Value> knowledge_ask(CommandContext& ctx, std::int32_t collection_id,
                                  const std::string& query, const ChatHistory& history) {
  return ask_collection(ctx, collection_id, query, history);
}

Status knowledge_rate_answer(CommandContext& ctx, std::int32_t collection_id,
                             std::int64_t message_id) {
  // An upvote has no feedback record behind it, hence the empty id; the portal's answer is dropped
  // and only an error is passed on.
  MVL_TRY(send_message_rating(ctx, team_of(ctx, collection_id), message_id,
                              message_rating_body("up", std::nullopt)));
  return {};
}

Result<std::int64_t> knowledge_report_answer(
    CommandContext& ctx, std::uint32_t collection_id, std::optional<std::int64_t> message_id,
    const std::optional<std::string>& conversation_id, const std::string& question,
    const std::string& answer, const std::vector<std::string>& card_ids, const std::string& kind,
    const std::optional<std::string>& comment, std::optional<double> confidence) {
  // The body comes first because building it checks the kind and the question, so bad input fails
  // before sign-in matters.
  MVL_ASSIGN_OR_RETURN(json::Value body, report_answer_body(question, answer, card_ids, kind,
                                                            comment, confidence, conversation_id));
  const std::optional<std::int64_t> team = team_of(ctx, collection_id);
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, team));
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/collections/{}/feedback", client.base_url, collection_id);
  request.body = json::dump_compact(body);
  request.headers.emplace_back("content-type", "application/json");
  MVL_ASSIGN_OR_RETURN(json::Value created, send_json_request(client, std::move(request)));
  // A reply that is not an object gets the end iterator, and the test below stops at `is_object`
  // before using it.
  const auto id = created.is_object() ? created.find("id") : created.end();
  // The id must fit a signed 64-bit integer. An unsigned 9223372036854775808 would turn negative
  // in the conversion below, so it is refused, as are text and fractions. The portal has already
  // answered the POST here, so this error does not prove that nothing was stored.
  if (!created.is_object() || id == created.end() || !id->is_number_integer() ||
      (id->is_number_unsigned() && id->get<std::uint64_t>() > 9223372036854775807ULL))
    return Error{"API error: no id"};
  const std::int64_t feedback_id = id->get<std::int64_t>();
  // The report already exists by now, so a failed rating is logged and the caller still receives
  // the id.
  if (message_id) {
    Result<json::Value> rated = send_message_rating(
        ctx, team, *message_id, message_rating_body("down:" + kind, feedback_id));
    if (!rated.ok()) {
      std::fprintf(stdout, "[knowledge] rating link: %s\n", rated.error().c_str());
      std::fflush(stdout);
    }
  }
  return feedback_id;
}

void register_questions_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("knowledge_ask", K::async, knowledge_ask, arg<std::int32_t>("collectionId"),
            arg<std::string>("query"), arg<ChatHistory>("history"));
  table.add("knowledge_rate_answer", K::async, knowledge_rate_answer,
            arg<std::int32_t>("collectionId"), arg<std::int64_t>("messageId"));
  table.add("knowledge_report_answer", K::async, knowledge_report_answer,
            arg<std::uint32_t>("collectionId"), arg<std::optional<std::int64_t>>("messageId"),
            arg<std::optional<std::string>>("conversationId"), arg<std::string>("question"),
            arg<std::string>("answer"), arg<std::vector<std::string>>("cardIds"),
            arg<std::string>("kind"), arg<std::optional<std::string>>("comment"),
            arg<std::optional<double>>("confidence"));
}

}  // namespace mvl
