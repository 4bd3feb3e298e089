/*
 * Runs the knowledge commands and the sync against a scripted portal, and checks both the answers
 * and the requests sent. The fixture points the config at that portal, and each test then signs
 * in, scripts routes and calls commands as it needs. A route is scripted before the call that uses
 * it, and scripting it again replaces its answer. Requests and log lines add up over a test, so
 * counts are totals and the last entry is the newest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../portal/fake_portal.h"
#include "core/file_read.h"
#include "knowledge/pages.h"
#include "knowledge/sync_run.h"
#include "knowledge/sync_state.h"
#include "support/app_fixture.h"
#include "workspace/config.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Team 5 owns collection 7. The fixture enables that collection, and the X-Team-Id checks expect
// that team.
constexpr const char* kManifest =
    R"({"teams":[{"id":5,"name":"Team","slug":"team","collections":[)"
    R"({"id":7,"name":"C","callbackId":"cb","cardCount":0,"lastModified":"v1","status":"ready"}]}]})";

// Page 3 is at version 4 with a single paragraph. The feedback test depends on these numbers:
// version 4 is current and 3 is stale.
constexpr const char* kPages =
    R"({"collection":{"id":7,"name":"C"},"pages":[{"id":3,"number":1,"title":"Intro","slug":"intro",)"
    R"("version":{"number":4},"paragraphs":[{"index":0,"anchor":"p0","text":"Hello."}]}]})";

class KnowledgeCommandsTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    root_ = dir() / "ws";
    fs::create_directories(root_);
    configure([](AppConfig&) {});
  }
  template <typename F>
  void configure(F&& change) {
    // Sets the base values again on each call and applies the change last, so a change can
    // override them. Settings outside the base, such as backend_profile, keep their value from an
    // earlier call.
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.workspace_root = root_;
                  c.dashboard_url = portal_.url();
                  c.setup_complete = true;
                  c.enabled_collection_ids = {7};
                  change(c);
                  return true;
                }).ok());
  }
  // The token "tok" comes back in the Authorization header as "Bearer tok".
  void sign_in() { ASSERT_TRUE(call("store_token", R"({"token":"tok"})").ok); }
  // A synced collection 7 of team 5 in the knowledge folder.
  void synced_collection() {
    // Two small files are enough for a collection to count as synced: the team folder gives id 5
    // and the collection folder inside it gives id 7. The commands can then find the team of a
    // collection without asking the portal.
    const fs::path team = root_ / ".mervoline/knowledge/Team";
    test::write_file(team / ".config", R"({"id":5})");
    test::write_file(team / "C/.config", R"({"id":7,"name":"C"})");
  }
  void run_sync() {
    SyncRunOptions options;
    // No wait between attempts, so a failing request does not slow the test down.
    options.retry_wait = std::chrono::milliseconds(0);
    // The lines of all runs in a test gather in log_, so logged() can also match a line of an
    // earlier run.
    options.log = [this](const std::string& line) { log_.push_back(line); };
    run_knowledge_sync(app().context(), *app().context().states.find<SyncState>(), options);
  }
  bool logged(std::string_view line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  std::vector<test::LoggedRequest> requests(std::string_view path_prefix) const {
    std::vector<test::LoggedRequest> out;
    // rfind with position 0 matches only at the start of the path. A short prefix such as
    // "/api/v1/desktop/" therefore collects every route below it.
    for (const auto& r : portal_.log())
      if (r.path.rfind(path_prefix, 0) == 0) out.push_back(r);
    return out;
  }
  fs::path pages() const { return root_ / ".mervoline/pages"; }

  test::FakePortal portal_;
  fs::path root_;
  std::vector<std::string> log_;
};

TEST_F(KnowledgeCommandsTest, FetchManifestNeedsATokenAndEmitsNothing) {
  // Without a token the command has its own error, while a token that the portal rejects gives
  // "Unauthorized" below.
  EXPECT_EQ(call("fetch_manifest").error_text(), "not_signed_in");
  sign_in();
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(401, ""));
  EXPECT_EQ(call("fetch_manifest").error_text(), "Unauthorized");
  // Neither the missing token nor the 401 may raise an event.
  EXPECT_TRUE(events_.events().empty());
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(200, kManifest));
  const json::Value answer = value_of(call("fetch_manifest"));
  EXPECT_EQ(answer["teams"][0]["collections"][0]["id"], 7);
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(200, R"({"teams":[]})"));
  EXPECT_EQ(json::dump_compact(value_of(call("fetch_manifest"))), R"({"teams":[]})");
}

TEST_F(KnowledgeCommandsTest, SyncFetchesPagesForThePortalBackendAtMostEvery900Seconds) {
  sign_in();
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(200, kManifest));
  portal_.script(
      "GET /api/v1/sync/collections/7/cards",
      test::FakeAnswer(
          200, R"({"collection":{"id":7,"name":"C","callbackId":"cb"},"cards":[],)"
               R"("pagination":{"page":1,"limit":500,"totalCount":0,"hasNextPage":false}})"));
  portal_.script("GET /api/v1/sync/collections/7/sources",
                 test::FakeAnswer(200, R"({"sources":[]})"));
  portal_.script("GET /api/v1/desktop/collections/7/pages", test::FakeAnswer(200, kPages));
  run_sync();
  EXPECT_TRUE(requests("/api/v1/desktop/").empty());  // no backend profile: no pages step

  configure([](AppConfig& c) { c.backend_profile = "portal"; });
  run_sync();
  ASSERT_EQ(requests("/api/v1/desktop/").size(), 1u);
  // The team comes from the manifest, where collection 7 is listed under team 5.
  EXPECT_EQ(requests("/api/v1/desktop/").at(0).header("X-Team-Id"), "5");
  EXPECT_TRUE(logged("[sync]   pages: 1 written, 0 unchanged, 0 removed"));
  EXPECT_TRUE(fs::exists(pages() / "intro.md"));
  EXPECT_EQ(load_local_pages(pages(), 7)->team_id, 5);

  run_sync();  // fetched a moment ago
  // The total is still 1: the pages were fetched less than 900 seconds ago, so this run skips the
  // request.
  EXPECT_EQ(requests("/api/v1/desktop/").size(), 1u);

  LocalPages old = *load_local_pages(pages(), 7);
  // Makes the stored copy look 900 seconds older instead of waiting. The record has to be written
  // back, because the next run reads the time from disk.
  old.fetched_at -= 900;
  ASSERT_TRUE(
      write_page_atomic(pages() / ".collection-7.json", json::write_pretty(old).value()).ok());
  // This particular 404 means that the collection is no longer visible to the user, so the sync
  // removes its local pages instead of keeping the old ones.
  portal_.script("GET /api/v1/desktop/collections/7/pages",
                 test::FakeAnswer(404, R"({"error":"collection_not_found"})"));
  run_sync();
  EXPECT_EQ(requests("/api/v1/desktop/").size(), 2u);
  EXPECT_TRUE(logged("[sync]   pages: collection hidden, 1 removed"));
  EXPECT_FALSE(fs::exists(pages() / "intro.md"));
}

TEST_F(KnowledgeCommandsTest, KnowledgePagesAndPageFeedback) {
  // Writes the local copy directly, without a sync and without a token, because both commands
  // start from what is on disk.
  ASSERT_TRUE(
      write_collection_pages(pages(), 5, json::read_text<PagesResponse>(kPages).value(), 1).ok());
  EXPECT_EQ(value_of(call("knowledge_pages", R"({"collectionId":7})"))["pages"][0]["file"],
            "intro.md");
  // A collection without a local copy answers null, not an error.
  EXPECT_TRUE(value_of(call("knowledge_pages", R"({"collectionId":8})")).is_null());

  // The local page is at version 4, so feedback on version 3 is refused as stale.
  const char* stale =
      R"({"collectionId":7,"pageId":3,"version":3,"paragraphIndex":0,"anchor":"p0","kind":"missing"})";
  EXPECT_EQ(call("page_feedback", stale).error_text(), "Stale");
  EXPECT_EQ(
      call(
          "page_feedback",
          R"({"collectionId":9,"pageId":3,"version":4,"paragraphIndex":0,"anchor":"p0","kind":"Missing"})")
          .error_text(),
      "Stale");  // no local copy comes before the kind
  // Page 99 is not in the local copy either, but the error is about the kind: "Missing" with a
  // capital is rejected before the page is looked up.
  EXPECT_EQ(
      call(
          "page_feedback",
          R"({"collectionId":7,"pageId":99,"version":4,"paragraphIndex":0,"anchor":"p0","kind":"Missing"})")
          .error_text(),
      "Invalid:type");
  const char* good =
      R"({"collectionId":7,"pageId":3,"version":4,"paragraphIndex":0,"anchor":"p0","kind":"incorrect","comment":" wrong "})";
  // The token is needed only once the feedback itself has passed the checks.
  EXPECT_EQ(call("page_feedback", good).error_text(), "Unauthorized");
  // None of the refusals so far reached the portal.
  EXPECT_TRUE(portal_.log().empty());

  sign_in();
  portal_.script("POST /api/v1/desktop/pages/3/feedback", test::FakeAnswer(201, R"({"id":1})"));
  EXPECT_EQ(json::dump_compact(value_of(call("page_feedback", good))), R"({"id":1})");
  const auto sent = requests("/api/v1/desktop/pages/3/feedback");
  ASSERT_EQ(sent.size(), 1u);
  // The kind is sent as "type" and the comment is trimmed. The page id is in the path, and the
  // collection id is not sent.
  EXPECT_EQ(
      sent[0].body,
      R"({"anchor":"p0","comment":"wrong","paragraphIndex":0,"type":"incorrect","version":4})");
  EXPECT_EQ(sent[0].header("X-Team-Id"), "5");
}

TEST_F(KnowledgeCommandsTest, AskTriesTheDesktopRouteThenTheOlderOne) {
  EXPECT_EQ(call("knowledge_ask", R"({"collectionId":7,"query":"  ","history":[]})").error_text(),
            "empty_question");
  // Each history entry must be a pair of question and answer, so a lone question is refused.
  EXPECT_FALSE(call("knowledge_ask", R"({"collectionId":7,"query":"q","history":[["a"]]})").ok);
  sign_in();
  synced_collection();
  const char* ask = R"({"collectionId":7,"query":"Why?","history":[["q1","a1"]]})";
  portal_.script("POST /api/v1/collections/7/ask",
                 test::FakeAnswer(200, R"({"answer":"old","sources":[]})"));
  EXPECT_EQ(value_of(call("knowledge_ask", ask))["answer"],
            "old");  // not the portal: older route only
  ASSERT_EQ(portal_.log().size(), 1u);
  // The older route gets no team header, although the team of the collection is known from disk.
  EXPECT_FALSE(portal_.log()[0].has_header("X-Team-Id"));
  EXPECT_FALSE(portal_.log()[0].has_header("Accept")) << portal_.log()[0].header("Accept");
  EXPECT_EQ(portal_.log()[0].body,
            R"({"chat_history":[["q1","a1"]],"mode":"full","question":"Why?","stream":false})");

  configure([](AppConfig& c) { c.backend_profile = "portal"; });
  // An empty 404 or a 405 means that the portal does not have the desktop route, so the question
  // goes to the older one.
  for (const test::FakeAnswer& missing : {test::FakeAnswer(404, ""), test::FakeAnswer(405, "")}) {
    portal_.script("POST /api/v1/desktop/collections/7/ask", missing);
    EXPECT_EQ(value_of(call("knowledge_ask", ask))["answer"], "old");
  }
  // A 404 that carries an error code is a real answer from the desktop route. It is reported and
  // the older route is not tried.
  portal_.script("POST /api/v1/desktop/collections/7/ask",
                 test::FakeAnswer(404, R"({"error":"no_collection"})"));
  EXPECT_EQ(call("knowledge_ask", ask).error_text(), "NotFound:no_collection");
  portal_.script(
      "POST /api/v1/desktop/collections/7/ask",
      test::FakeAnswer(
          200,
          R"({"answer":"new","message_id":77,"sources":[{"score":0.42},{"score":"high"},{"score":0.31}]})"));
  const json::Value answer = value_of(call("knowledge_ask", ask));
  // The lowest of the numeric scores: "high" is skipped, and 0.31 is less than 0.42.
  EXPECT_EQ(answer["minScore"], 0.31);
  EXPECT_EQ(answer["messageId"], 77);
  const auto desktop = requests("/api/v1/desktop/collections/7/ask");
  EXPECT_EQ(desktop.back().header("X-Team-Id"), "5");
  // Unlike the body for the older route, this one has no "stream" field.
  EXPECT_EQ(desktop.back().body,
            R"({"chat_history":[["q1","a1"]],"mode":"full","question":"Why?"})");
  // With both routes missing, the caller gets the plain error without a code.
  portal_.script("POST /api/v1/collections/7/ask", test::FakeAnswer(404, ""));
  portal_.script("POST /api/v1/desktop/collections/7/ask", test::FakeAnswer(405, ""));
  EXPECT_EQ(call("knowledge_ask", ask).error_text(), "NotFound");
}

TEST_F(KnowledgeCommandsTest, RatingAndReportingAnswers) {
  // Nobody is signed in yet, so this shows that the kind is checked before the token.
  EXPECT_EQ(call("knowledge_report_answer",
                 R"({"collectionId":7,"question":"q","answer":"a","cardIds":[],"kind":"wrong"})")
                .error_text(),
            "Invalid:type");
  EXPECT_EQ(call("knowledge_rate_answer", R"({"collectionId":3,"messageId":77})").error_text(),
            "Unauthorized");
  sign_in();
  synced_collection();
  portal_.script("PATCH /api/messages/77/feedback", test::FakeAnswer(200, "{}"));
  ASSERT_TRUE(call("knowledge_rate_answer", R"({"collectionId":7,"messageId":77})").ok);
  auto rated = requests("/api/messages/77/feedback");
  ASSERT_EQ(rated.size(), 1u);
  EXPECT_EQ(rated[0].method, "PATCH");
  // A plain rating has no feedback record, so it sends "up" with a null id.
  EXPECT_EQ(rated[0].body, R"({"feedbackId":null,"feedbackType":"up"})");
  EXPECT_EQ(rated[0].header("X-Team-Id"), "5");
  EXPECT_EQ(rated[0].header("Authorization"), "Bearer tok");
  configure([](AppConfig& c) { c.selected_team_id = 9; });
  // Collection 3 was never synced, so its team is not on disk and the header falls back to the
  // selected team, 9.
  ASSERT_TRUE(call("knowledge_rate_answer", R"({"collectionId":3,"messageId":77})").ok);
  EXPECT_EQ(requests("/api/messages/77/feedback").back().header("X-Team-Id"), "9");

  portal_.script("POST /api/v1/collections/7/feedback", test::FakeAnswer(201, R"({"id":41})"));
  // Reporting takes two requests: the first stores the feedback and returns id 41, the second
  // attaches that id to message 77.
  const json::Value id = value_of(call(
      "knowledge_report_answer",
      R"({"collectionId":7,"messageId":77,"question":" q ","answer":"a","cardIds":["k"],"kind":"missing"})"));
  EXPECT_EQ(id, 41);
  // The question is trimmed, and the optional values that were left out are sent as null.
  EXPECT_EQ(
      requests("/api/v1/collections/7/feedback").at(0).body,
      R"({"agentResponse":"a","confidenceScore":null,"conversationId":null,"feedbackType":"missing",)"
      R"("retrievedCardIds":["k"],"userComment":null,"userMessage":"q"})");
  // The id from the first answer goes into the rating of the message, with the kind added after
  // "down:".
  EXPECT_EQ(requests("/api/messages/77/feedback").back().body,
            R"({"feedbackId":41,"feedbackType":"down:missing"})");
  // The id must be a number. The text "41" counts as no id, even though the portal answered 201.
  portal_.script("POST /api/v1/collections/7/feedback", test::FakeAnswer(201, R"({"id":"41"})"));
  EXPECT_EQ(call("knowledge_report_answer",
                 R"({"collectionId":7,"question":"q","answer":"a","cardIds":[],"kind":"missing"})")
                .error_text(),
            "API error: no id");
}

TEST_F(KnowledgeCommandsTest, ListKnowledgeKeepsEnabledCollections) {
  synced_collection();
  const json::Value listed = value_of(call("list_knowledge"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["collectionId"], 7);
  // The collection's .config holds no sync time, so the field is null.
  EXPECT_TRUE(listed[0]["lastSync"].is_null());
  // The folder is still on disk, but a collection that is not enabled is left out of the list.
  configure([](AppConfig& c) { c.enabled_collection_ids = {}; });
  EXPECT_TRUE(value_of(call("list_knowledge")).empty());
}

}  // namespace
}  // namespace mvl
