/*
 * Puts questions to a collection's assistant, reshapes the replies into the front end's form, and
 * builds the bodies for answer reports and message ratings. A question enters through
 * ask_collection, which checks the text, fetches the token and hands one shared body to
 * ask_desktop or ask_older. Their replies pass through ask_answer_json or older_answer_json, which
 * both take their citations from parse_source_refs. Configuration and token are read afresh for
 * each question, so nothing carries over between calls. report_answer_body only builds its body;
 * send_message_rating sends the one it is given.
 */
#include "knowledge/questions.h"

#include <fmt/format.h>

#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "knowledge/lookups.h"
#include "portal/api_client.h"
#include "portal/identity.h"
#include "workspace/config.h"

namespace mvl {
namespace {

constexpr std::size_t kCommentChars = 1000;

// Integers within the signed 64-bit range, in order.
json::Value integer_pages(const json::Value& list) {
  json::Value out = json::Value::array();
  for (const json::Value& v : list) {
    // An unsigned value also counts as an integer, so it is held back here for the range check in
    // the next branch.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out.push_back(v.get<std::int64_t>());
    } else if (v.is_number_unsigned() &&
               v.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // The range is checked before the signed read: 9223372036854775807 is kept, while
      // 9223372036854775808 is dropped instead of turning negative. A fraction such as 3.5 or a
      // text such as "3" matches neither branch, so the result can be shorter than the input or
      // empty.
      out.push_back(v.get<std::int64_t>());
    }
  }
  return out;
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Each earlier turn becomes a pair with the question first, so the turn ("a", "b") gives
// [["a","b"]]. Without history the key is still sent, holding an empty array.
json::Value ask_body(const std::string& question, const ChatHistory& history) {
  json::Value turns = json::Value::array();
  for (const auto& [asked, answered] : history)
    turns.push_back(json::Value::array({asked, answered}));
  json::Value body = json::Value::object();
  body["chat_history"] = std::move(turns);
  body["mode"] = "full";
  body["question"] = question;
  return body;
}

// Replaces only the two timeouts, so whatever else the portal client's settings hold applies to
// questions as well.
HttpSettings question_settings() {
  HttpSettings settings = api_client_settings();
  settings.total_timeout = std::chrono::seconds(120);
  settings.connect_timeout = std::chrono::seconds(10);
  return settings;
}

// An error of send_json_request is passed back as it came, because ask_collection looks at its
// code to recognise a missing route. JSON that does not fit the record is explained in the log
// only and reported as "unknown".
Result<json::Value> ask_desktop(const ApiClient& client, std::int32_t collection_id,
                                const json::Value& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/desktop/collections/{}/ask", client.base_url, collection_id);
  request.body = json::dump_compact(body);
  request.headers.emplace_back("content-type", "application/json");
  MVL_ASSIGN_OR_RETURN(json::Value answer, send_json_request(client, std::move(request)));
  Result<DesktopAskResponse> read = json::read_value<DesktopAskResponse>(answer);
  if (!read.ok()) {
    log_line("[desktop] unreadable answer: {}", read.error());
    return Error{"unknown"};
  }
  return ask_answer_json(read.value());
}

// Takes the body by value because it adds a key of its own. It sends without send_json_request and
// so sorts the outcome itself, and the response is dereferenced only after answered() has
// confirmed it.
Result<json::Value> ask_older(const ApiClient& client, std::int32_t collection_id,
                              json::Value body) {
  body["stream"] = false;
  HttpRequest request = add_bearer(client, HttpRequest{});
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/collections/{}/ask", client.base_url, collection_id);
  request.no_accept = true;
  request.body = json::dump_compact(body);
  request.headers.emplace_back("content-type", "application/json");
  const HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{outcome.failure.description};
  const HttpResponse& answer = *outcome.response;
  // Picked out before the general status check, so a 404 gives "NotFound" whatever
  // portal_status_error would make of it.
  if (answer.status == 404) return Error{"NotFound"};
  if (std::optional<std::string> error = portal_status_error(answer.status)) return Error{*error};
  // Looked at after the status, so when both are present the status decides the error.
  if (answer.body_error) return Error{*answer.body_error};
  MVL_ASSIGN_OR_RETURN(AskResponse read, json::read_text<AskResponse>(answer.body));
  return older_answer_json(read);
}

}  // namespace

// The order of the keys is their precedence, and a key holding something other than a text does
// not end the search: {"card_id": 7, "id": "x"} asked for card_id, then id, gives "x".
std::optional<std::string> json_first_string(const json::Value& value,
                                             const std::vector<std::string_view>& keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const auto it = value.find(std::string(key));
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Order and repeats are kept: two sources naming the same card give two citations.
json::Value parse_source_refs(const std::vector<json::Value>& sources) {
  json::Value out = json::Value::array();
  for (const json::Value& source : sources) {
    if (!source.is_object()) continue;
    std::optional<std::string> document =
        json_first_string(source, {"document", "document_name", "source_document"});
    // The list is consulted only when no single key held a text, and only its first entry counts:
    // [{"name": "a.pdf"}, "b.pdf"] gives a.pdf. If the first entry is unusable, later ones are not
    // tried.
    if (!document) {
      const auto docs = source.find("source_documents");
      if (docs != source.end() && docs->is_array() && !docs->empty()) {
        const json::Value& first = docs->front();
        if (first.is_string()) document = first.get<std::string>();
        else document = json_first_string(first, {"name"});
      }
    }
    json::Value pages = json::Value::array();
    // The first key holding an array wins, even when no integer is left in it: {"page_numbers":
    // ["x"], "pages": [4]} gives no pages. A key with another kind of value is passed over.
    for (const char* key : {"page_numbers", "pageNumbers", "pages"}) {
      const auto it = source.find(key);
      if (it != source.end() && it->is_array()) {
        pages = integer_pages(*it);
        break;
      }
    }
    // The plain id is accepted here as a last resort but not in card_ids_of_results, so a citation
    // can have an id that is absent from cardIds.
    const std::optional<std::string> id =
        json_first_string(source, {"card_id", "knowledgeId", "knowledge_id", "id"});
    const std::optional<std::string> title = json_first_string(source, {"title"});
    // Presence counts, not content: an empty title keeps the source, while pages alone do not.
    if (!title && !id && !document) continue;
    json::Value ref = json::Value::object();
    ref["document"] = text_or_null(document);
    ref["id"] = text_or_null(id);
    ref["pages"] = std::move(pages);
    ref["title"] = text_or_null(title);
    out.push_back(std::move(ref));
  }
  return out;
}

// Sources without an id are skipped and repeats stay, so positions here do not line up with the
// sources or the citations.
std::vector<std::string> card_ids_of_results(const std::vector<json::Value>& sources) {
  std::vector<std::string> out;
  for (const json::Value& source : sources)
    if (auto id = json_first_string(source, {"card_id", "knowledgeId", "knowledge_id"}))
      out.push_back(std::move(*id));
  return out;
}

json::Value ask_answer_json(const DesktopAskResponse& answer) {
  // Starts as none, since a starting 0 would undercut every positive score: 0.8, 0.35 and 0.6 give
  // 0.35.
  std::optional<double> min_score;
  for (const json::Value& source : answer.sources) {
    if (!source.is_object()) continue;
    const auto score = source.find("score");
    if (score == source.end() || !score->is_number()) continue;
    const double value = score->get<double>();
    if (!min_score || value < *min_score) min_score = value;
  }
  // Stays null for a missing id and for kinds other than text and number, such as an object.
  json::Value conversation = nullptr;
  if (answer.conversation_id) {
    if (answer.conversation_id->is_string()) conversation = *answer.conversation_id;
    else if (answer.conversation_id->is_number())
      conversation = json::dump_compact(*answer.conversation_id);
  }
  json::Value out = json::Value::object();
  out["answer"] = answer.answer;
  out["cardIds"] = card_ids_of_results(answer.sources);
  out["citations"] = parse_source_refs(answer.sources);
  out["conversationId"] = std::move(conversation);
  out["didKnow"] =
      answer.did_know_answer ? json::Value(*answer.did_know_answer) : json::Value(nullptr);
  out["message"] = text_or_null(answer.message);
  out["messageId"] = answer.message_id ? json::Value(*answer.message_id) : json::Value(nullptr);
  out["minScore"] = min_score ? json::Value(*min_score) : json::Value(nullptr);
  return out;
}

// The two lists are not merged: sources wins as soon as it has one entry, even if that entry
// yields no citation.
json::Value older_answer_json(const AskResponse& answer) {
  json::Value out = json::Value::object();
  out["answer"] = answer.answer;
  out["citations"] = parse_source_refs(answer.sources.empty() ? answer.results : answer.sources);
  out["message"] = text_or_null(answer.message);
  return out;
}

Result<json::Value> ask_collection(CommandContext& ctx, std::int32_t collection_id,
                                   const std::string& question, const ChatHistory& history) {
  // The trimmed text serves only this check; the question is sent with its surrounding blanks.
  if (trim_whitespace(question).empty()) return Error{"empty_question"};
  const AppConfig config = ctx.config.load();
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token, get_token_for(config.dashboard_url));
  if (!token) return Error{"Unauthorized"};
  const json::Value body = ask_body(question, history);
  if (config.backend_profile == "portal") {
    std::optional<std::int64_t> team;
    // A negative id must not reach the cast, which would turn -1 into 4294967295 and look up a
    // different collection.
    if (collection_id >= 0)
      team = synced_collection_team(ctx, static_cast<std::uint32_t>(collection_id));
    if (!team) team = config.selected_team_id;
    MVL_ASSIGN_OR_RETURN(ApiClient client,
                         api_client_new(config.dashboard_url, *token, team, question_settings()));
    Result<json::Value> answer = ask_desktop(client, collection_id, body);
    // Only a missing route leads on to the older one. Any other error ends here, so a question the
    // desktop route refused is not asked twice.
    if (answer.ok() || answer.code() != ErrorCode::route_missing) return answer;
  }
  // This client is made without a team, even when one was chosen for the desktop attempt.
  MVL_ASSIGN_OR_RETURN(ApiClient client, api_client_new(config.dashboard_url, *token, std::nullopt,
                                                        question_settings()));
  return ask_older(client, collection_id, body);
}

Result<json::Value> report_answer_body(std::string_view question, std::string_view answer,
                                       const std::vector<std::string>& card_ids,
                                       std::string_view type,
                                       const std::optional<std::string>& comment,
                                       std::optional<double> confidence,
                                       const std::optional<std::string>& conversation_id) {
  if (type != "missing" && type != "incorrect" && type != "outdated") return Error{"Invalid:type"};
  const std::string_view asked = trim_whitespace(question);
  if (asked.empty()) return Error{"Invalid:question"};
  json::Value body = json::Value::object();
  body["agentResponse"] = std::string(answer);
  body["confidenceScore"] = confidence ? json::Value(*confidence) : json::Value(nullptr);
  body["conversationId"] = text_or_null(conversation_id);
  body["feedbackType"] = std::string(type);
  body["retrievedCardIds"] = card_ids;
  json::Value said = nullptr;
  if (comment) {
    // Trimming comes before the cut, so leading blanks do not use up the limit. A comment of
    // blanks only leaves nothing and is sent as null, not as an empty text.
    std::string cut = take_chars(trim_whitespace(*comment), kCommentChars);
    if (!cut.empty()) said = std::move(cut);
  }
  body["userComment"] = std::move(said);
  body["userMessage"] = std::string(asked);
  return body;
}

// Copies the type unchecked, unlike report_answer_body, so the caller must pass one the route
// accepts.
json::Value message_rating_body(std::string_view type, std::optional<std::int64_t> feedback_id) {
  json::Value body = json::Value::object();
  body["feedbackId"] = feedback_id ? json::Value(*feedback_id) : json::Value(nullptr);
  body["feedbackType"] = std::string(type);
  return body;
}

std::optional<std::int64_t> synced_collection_team(CommandContext& ctx,
                                                   std::uint32_t collection_id) {
  const std::optional<std::uint64_t> team =
      collection_team_id(knowledge_dir(ctx.config.load()), collection_id);
  // A team id too large for the signed type counts as no team, which lets ask_collection fall back
  // to the selected one.
  if (!team || *team > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(*team);
}

Result<json::Value> send_message_rating(CommandContext& ctx, std::optional<std::int64_t> team,
                                        std::int64_t message_id, const json::Value& body) {
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, team));
  HttpRequest request;
  request.method = "PATCH";
  request.url = fmt::format("{}/api/messages/{}/feedback", client.base_url, message_id);
  request.body = json::dump_compact(body);
  request.headers.emplace_back("content-type", "application/json");
  return send_json_request(client, std::move(request));
}

}  // namespace mvl
