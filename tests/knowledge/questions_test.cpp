/*
 * Checks the JSON shaped from service answers and the body sent when an answer is reported. Each
 * answer is read or built as a record, shaped, and compared as compact text, where object keys
 * come out sorted. Report bodies pass their checks first and are then compared in the same way.
 */
#include <gtest/gtest.h>

#include "knowledge/questions.h"

namespace mvl {
namespace {

json::Value parsed(const char* text) { return json::parse(text).value(); }

TEST(AskAnswer, ShapesTheDesktopAnswer) {
  // The sources cover the fallbacks: card_id or knowledge_id gives the id, document_name or the
  // first source document the name. A source with neither is not cited, and the bare 7 is skipped.
  // Pages keep whole numbers only, so [3,"4",5.5,7] gives [3,7]. The lowest numeric score, 0.31,
  // becomes minScore, and "high" is ignored.
  auto read = json::read_text<DesktopAskResponse>(
      R"({"answer":"A","conversation_id":17,"message_id":5,"did_know_answer":true,"sources":[)"
      R"({"title":"T","card_id":"k1","score":0.42,"document_name":"d.pdf","page_numbers":[3,"4",5.5,7]},)"
      R"({"knowledge_id":"k2","score":"high"},)"
      R"({"score":0.31,"source_documents":[{"name":"s.pdf"}]},)"
      R"({"score":1},)"
      R"(7]})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(
      json::dump_compact(ask_answer_json(read.value())),
      R"({"answer":"A","cardIds":["k1","k2"],"citations":[)"
      R"({"document":"d.pdf","id":"k1","pages":[3,7],"title":"T"},)"
      R"({"document":null,"id":"k2","pages":[],"title":null},)"
      R"({"document":"s.pdf","id":null,"pages":[],"title":null}],)"
      R"("conversationId":"17","didKnow":true,"message":null,"messageId":5,"minScore":0.31})");
  const json::Value empty = ask_answer_json(DesktopAskResponse{});
  EXPECT_TRUE(empty["conversationId"].is_null() && empty["minScore"].is_null());
  EXPECT_FALSE(json::read_text<DesktopAskResponse>(R"({"message_id":"5"})").ok());

  AskResponse older{"B", {}, {parsed(R"({"id":"r1"})")}, std::nullopt};
  EXPECT_EQ(
      json::dump_compact(older_answer_json(older)),
      R"({"answer":"B","citations":[{"document":null,"id":"r1","pages":[],"title":null}],"message":null})");
}

TEST(ReportBody, ChecksKindFirstAndCutsTheComment) {
  // The question is blank as well, but the kind is checked first and its error wins.
  EXPECT_EQ(
      report_answer_body(" ", "a", {}, "Missing", std::nullopt, std::nullopt, std::nullopt).error(),
      "Invalid:type");
  EXPECT_EQ(report_answer_body("  ", "a", {}, "missing", std::nullopt, std::nullopt, std::nullopt)
                .error(),
            "Invalid:question");
  // The question is trimmed, the answer is passed on exactly as shown, and the comment is cut from
  // 1500 to 1000 characters.
  auto body = report_answer_body(" Why? ", " as shown ", {"k1", "k2"}, "outdated",
                                 std::string(1500, 'z'), 0.5, "c1");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(json::dump_compact(body.value()),
            R"({"agentResponse":" as shown ","confidenceScore":0.5,"conversationId":"c1",)"
            R"("feedbackType":"outdated","retrievedCardIds":["k1","k2"],"userComment":")" +
                std::string(1000, 'z') + R"(","userMessage":"Why?"})");
  // Here a blank comment stays in the body as null, unlike in page feedback, where the key is
  // dropped.
  auto blank =
      report_answer_body("q", "a", {}, "missing", "   ", std::nullopt, std::nullopt).value();
  EXPECT_TRUE(blank["userComment"].is_null() && blank["confidenceScore"].is_null() &&
              blank["conversationId"].is_null());
}

}  // namespace
}  // namespace mvl
