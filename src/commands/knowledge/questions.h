#pragma once
// Commands of the knowledge assistant: asking one collection, rating an
// answer up, and reporting a wrong answer.
//
//   knowledge_ask(collectionId: i32, query,     async -> the answer object
//     history: [[question, answer]])                     (knowledge/questions.h
//                                                       `ask_answer_json` or
//                                                       `older_answer_json`);
//                                                       "empty_question",
//                                                       "Unauthorized",
//                                                       "NotFound", the portal
//                                                       client's texts
//   knowledge_rate_answer(collectionId: i32,    async -> null; PATCH
//     messageId: i64)                                   /api/messages/<id>/
//                                                       feedback {feedbackId:
//                                                       null, feedbackType:
//                                                       "up"}; the request's
//                                                       error text
//   knowledge_report_answer(collectionId: u32,  async -> the feedback record's
//     messageId?: i64, conversationId?, question,       id (i64); "Invalid:type"
//     answer, cardIds: [text], kind, comment?,          and "Invalid:question"
//     confidence?: number)                              before anything else,
//                                                       "Unauthorized", the
//                                                       request's text, "API
//                                                       error: no id". With a
//                                                       messageId the message
//                                                       is also rated
//                                                       "down:<kind>"; a failure
//                                                       of that is only logged
//
// Requests about a collection carry the team of its synced folder, else the
// selected team.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "knowledge/questions.h"

namespace mvl {

void register_questions_commands(CommandTable& table);

Result<json::Value> knowledge_ask(CommandContext& ctx, std::int32_t collection_id,
                                  const std::string& query, const ChatHistory& history);
Status knowledge_rate_answer(CommandContext& ctx, std::int32_t collection_id,
                             std::int64_t message_id);
Result<std::int64_t> knowledge_report_answer(
    CommandContext& ctx, std::uint32_t collection_id, std::optional<std::int64_t> message_id,
    const std::optional<std::string>& conversation_id, const std::string& question,
    const std::string& answer, const std::vector<std::string>& card_ids, const std::string& kind,
    const std::optional<std::string>& comment, std::optional<double> confidence);

}  // namespace mvl
