/*
 * Checks the team side of the portal: groups, grants, project lists, weekly assessments, decision
 * requests and the inbox counts drawn from them. The rules for request bodies are tested without a
 * portal, mostly by patching one field of a valid body so that this field decides the outcome.
 * Commands run against scripted answers and are judged by the error or value they return and by
 * the request the portal logged. The last test follows answers further, into the inbox cache and
 * the event that announces changed counts.
 */
#include <gtest/gtest.h>

#include "portal/decisions.h"
#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "portal/portal_fixture.h"
#include "portal/reports.h"
#include "portal/team.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class TeamPortalTest : public WithFakePortal<ShellTest> {};

TEST_F(TeamPortalTest, CreateGroupStatusesAndNoToken) {
  EXPECT_EQ(error_of(call("crew_create_group", R"({"name":"x"})")), "not_signed_in");
  EXPECT_EQ(error_of(call("crew_groups")), "not_signed_in");
  EXPECT_TRUE(portal_->log().empty());

  ASSERT_TRUE(write_token_file("tok").ok());
  portal_->script("POST /api/v1/crewvault/groups", {409, ""});
  // A conflict has its own error so that a caller can tell a taken name from other failures. The
  // empty name is sent as it is, leaving the verdict to the portal.
  EXPECT_EQ(error_of(call("crew_create_group", R"({"name":""})")), "name-taken");
  const auto sent = portal_->log().back();
  EXPECT_EQ(sent.body, R"({"name":""})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("X-Team-Id"), "4");
  EXPECT_NE(sent.header("accept"), "application/json");
  portal_->script("POST /api/v1/crewvault/groups", {403, ""});
  EXPECT_EQ(error_of(call("crew_create_group", R"({"name":"x"})")), "API error: 403 Forbidden");
  // 201 counts as success just as 200 does.
  portal_->script("POST /api/v1/crewvault/groups", {201, R"({"id":3})"});
  EXPECT_EQ(value_of(call("crew_create_group", R"({"name":"x"})")), (json::Value{{"id", 3}}));
}

TEST_F(TeamPortalTest, GrantsGroupsAndDeletion) {
  ASSERT_TRUE(write_token_file("tok").ok());
  portal_->script("GET /api/v1/crewvault/projects/grants", {403, ""});
  // Here a 403 reads "Forbidden", unlike the "API error" form when a group is created. The
  // negative id is not checked locally and reaches the portal.
  EXPECT_EQ(error_of(call("crew_project_grants", R"({"cloudId":-5})")), "Forbidden");
  EXPECT_EQ(portal_->log().back().path, "/api/v1/crewvault/projects/grants?projectId=-5");
  // The body of a successful update is not read, so text that is no JSON does no harm.
  portal_->script("PUT /api/v1/crewvault/projects/grants", {200, "not json"});
  EXPECT_TRUE(
      value_of(call("crew_set_project_grants", R"({"cloudId":7,"grants":null})")).is_null());
  EXPECT_EQ(portal_->log().back().body, R"({"grants":null,"projectId":7})");
  // An explicit null for the grants is passed on, but leaving the key out is an error, and the two
  // must stay distinct.
  EXPECT_FALSE(call("crew_set_project_grants", R"({"cloudId":7})").ok);
  portal_->script("DELETE /api/v1/crewvault/groups/9", {204, ""});
  EXPECT_TRUE(value_of(call("crew_delete_group", R"({"groupId":9})")).is_null());
  // Nothing is scripted for group 8, and the fake portal answers such requests with 404.
  EXPECT_EQ(error_of(call("crew_delete_group", R"({"groupId":8})")), "API error: 404 Not Found");
  // Unlike the update above, this answer is needed, so an empty body is a decoding error despite
  // status 200.
  portal_->script("GET /api/v1/crewvault/groups", {200, ""});
  EXPECT_NE(error_of(call("crew_groups")).find("decoding"), std::string::npos);
  portal_->script("GET /api/v1/crewvault/members", {429, ""});
  EXPECT_EQ(error_of(call("crew_org_members")), "RateLimited");
}

TEST_F(TeamPortalTest, RemoteProjectsReadStrictly) {
  // The client gets its token and team directly, so no token file is needed and the header shows
  // team 2, not the fixture's 4.
  Result<ApiClient> client = api_client_new(portal_->url(), "t", 2);
  ASSERT_TRUE(client.ok());
  portal_->script(
      "GET /api/v1/crewvault/projects",
      {200,
       R"({"extra":1,"projects":[{"id":5,"name":"A","status":null},{"id":6,"name":"B","fileCount":3,"status":"moved"}]})"});
  Result<std::vector<RemoteProject>> list = list_remote_projects(*client);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // A missing fileCount reads as 0, whereas an explicit null is refused further down.
  EXPECT_EQ((*list)[0].file_count, 0);
  EXPECT_EQ((*list)[0].status, std::nullopt);
  EXPECT_EQ((*list)[1].status, "moved");
  // Writing a project gives the full set of fields, with null for those the portal left out, and
  // drops the unknown "extra" nowhere in sight of the reader.
  EXPECT_EQ(
      json::write_compact((*list)[0]).value(),
      R"({"id":5,"name":"A","status":null,"fileCount":0,"lastSyncAt":null,"visibility":null,"ownerUserId":null})");
  EXPECT_EQ(portal_->log().back().header("X-Team-Id"), "2");
  // Each body breaks one rule: a null count, an id as text, a fractional id, an id of 2^63, which
  // is one more than a signed 64-bit integer holds, and a missing project list.
  for (const char* body :
       {R"({"projects":[{"id":5,"name":"A","fileCount":null}]})",
        R"({"projects":[{"id":"5","name":"A"}]})", R"({"projects":[{"id":1.5,"name":"A"}]})",
        R"({"projects":[{"id":9223372036854775808,"name":"A"}]})", R"({"other":[]})"}) {
    portal_->script("GET /api/v1/crewvault/projects", {200, body});
    EXPECT_FALSE(list_remote_projects(*client).ok()) << body;
  }
  portal_->script("GET /api/v1/crewvault/projects", {401, ""});
  EXPECT_EQ(list_remote_projects(*client).error(), "Unauthorized");
}

TEST(AssessmentBody, OneTable) {
  const json::Value base = {{"action", "send"},      {"week", "2025-W07"},
                            {"expectedRevision", 0}, {"actionId", "abcd-123"},
                            {"status", "on_track"},  {"reason", "fine"}};
  struct Case {
    const char* key;
    json::Value value;  // null with `erase` removes the key
    bool erase;
    bool ok;
  };
  // Weeks run from 01 to 53 in a text of fixed length, so W7 and W070 fail. The revision is a
  // whole number from 0 up. An action id has 8 to 64 characters, and blanks or dots are refused:
  // "abc-123" is one short. The reason is trimmed before it is measured, so 400 letters with
  // blanks around them pass, while 401 letters or blanks alone do not.
  const std::vector<Case> cases = {
      {"week", "2025-W53", false, true},
      {"week", "2025-W+7", false, true},
      {"week", "2025-W54", false, false},
      {"week", "2025-W00", false, false},
      {"week", "2025-W7", false, false},
      {"week", "25-W07", false, false},
      {"week", "2025-W070", false, false},
      {"expectedRevision", 1.5, false, false},
      {"expectedRevision", -1, false, false},
      {"expectedRevision", 7, false, true},
      {"actionId", "abc-123", false, false},
      {"actionId", "abcd 123", false, false},
      {"actionId", "abcd.123", false, false},
      {"actionId", std::string(64, 'a'), false, true},
      {"actionId", std::string(65, 'a'), false, false},
      {"reason", "   ", false, false},
      {"reason", "  " + std::string(400, 'x') + " ", false, true},
      {"reason", std::string(401, 'x'), false, false},
      {"reason", std::string(400, 'x').replace(0, 2, "\xC3\xA9"), false, true},
      {"status", "late", false, false},
      {"action", "stop", false, false},
  };
  EXPECT_TRUE(assessment_action_body(base).ok());
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one patch from leaking into the next.
    json::Value body = base;
    if (c.erase) body.erase(c.key);
    else body[c.key] = c.value;
    EXPECT_EQ(assessment_action_body(body).ok(), c.ok) << c.key << " " << c.value.dump();
  }
  // A pause needs no reason but has to carry a null status; naming a status makes it invalid.
  json::Value pause = {{"action", "pause"},
                       {"week", "2025-W07"},
                       {"expectedRevision", 0},
                       {"actionId", "abcd-123"},
                       {"status", nullptr}};
  EXPECT_TRUE(assessment_action_body(pause).ok());
  pause["status"] = "on_track";
  EXPECT_FALSE(assessment_action_body(pause).ok());
  // A body that is not an object is refused, not treated as one with its fields missing.
  EXPECT_FALSE(assessment_action_body(json::Value::array()).ok());
}

TEST(DecisionBodies, OneTableEach) {
  // One to twelve digits, then optionally a dot with one or two more. "12.505" has three decimals
  // and "1234567890123" has thirteen digits; signs, commas and a bare dot at either end fail.
  for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{{"12", true},
                                                                          {"12.5", true},
                                                                          {"123456789012.34", true},
                                                                          {"12.505", false},
                                                                          {"1234567890123", false},
                                                                          {".5", false},
                                                                          {"5.", false},
                                                                          {"1,5", false},
                                                                          {"-3", false}}) {
    EXPECT_EQ(is_amount_text(text), ok) << text;
  }
  const json::Value base = {
      {"clientRequestId", "req-0001"}, {"projectId", 3}, {"addresseeId", 4}, {"title", "Buy"}};
  struct Case {
    json::Value patch;
    bool ok;
  };
  // An amount may stand without a currency, but not the reverse; the amount is text, never a
  // number, and the currency is in capitals. A title holds up to 140 characters and may not be
  // blank, while the context may be empty. Project ids start at 1.
  const std::vector<Case> cases = {
      {{{"amount", "12"}, {"currency", "EUR"}}, true},
      {{{"currency", "EUR"}}, false},
      {{{"amount", "12"}, {"currency", "eur"}}, false},
      {{{"amount", "12"}}, true},
      {{{"amount", 12}}, false},
      {{{"title", std::string(140, 't')}}, true},
      {{{"title", std::string(141, 't')}}, false},
      {{{"title", "   "}}, false},
      {{{"context", ""}}, true},
      {{{"context", std::string(601, 'c')}}, false},
      {{{"projectId", 0}}, false},
      {{{"clientRequestId", "short"}}, false},
  };
  EXPECT_TRUE(decision_request_body(base).ok());
  for (const Case& c : cases) {
    json::Value body = base;
    // The patch overwrites fields of the same name and adds the rest, so fields it does not
    // mention keep their valid values.
    body.update(c.patch);
    EXPECT_EQ(decision_request_body(body).ok(), c.ok) << c.patch.dump();
  }
  const json::Value act = {{"action", "accept"}, {"expectedRevision", 1}, {"actionId", "act-0001"}};
  // An answer needs text, an accept may have an empty one, and a withdrawal must have none. The
  // revision starts at 1 here, while an assessment also takes 0.
  const std::vector<Case> actions = {
      {{{"action", "answer"}}, false}, {{{"action", "answer"}, {"text", "yes"}}, true},
      {{{"text", ""}}, true},          {{{"action", "withdraw"}, {"text", "x"}}, false},
      {{{"action", "undo"}}, true},    {{{"expectedRevision", 0}}, false},
      {{{"action", "reject"}}, false},
  };
  EXPECT_TRUE(decision_action_body(act).ok());
  for (const Case& c : actions) {
    json::Value body = act;
    body.update(c.patch);
    EXPECT_EQ(decision_action_body(body).ok(), c.ok) << c.patch.dump();
  }
}

TEST_F(TeamPortalTest, DecisionListQueryAndLead) {
  ASSERT_TRUE(write_token_file("tok").ok());
  EXPECT_EQ(error_of(call("project_lead", R"({"cloudId":0})")), "invalid_input");
  // The box name is matched exactly, and "project" also needs a project id; both are settled
  // before a request is made.
  EXPECT_EQ(error_of(call("decision_requests", R"({"which":"TO_ME"})")), "invalid_input");
  EXPECT_EQ(error_of(call("decision_requests", R"({"which":"project"})")), "invalid_input");
  EXPECT_TRUE(portal_->log().empty());
  portal_->script("GET /api/v1/desktop/decision-requests", {200, R"({"requests":[]})"});
  // The limit is held between 1 and 100: 500 becomes 100 here and 0 becomes 1 below. The "closed"
  // status does not appear in the query.
  ASSERT_TRUE(call("decision_requests", R"({"which":"from_me","status":"closed","limit":500})").ok);
  EXPECT_EQ(portal_->log().back().path, "/api/v1/desktop/decision-requests?box=from_me&limit=100");
  ASSERT_TRUE(
      call("decision_requests", R"({"which":"project","projectId":3,"status":"open","limit":0})")
          .ok);
  EXPECT_EQ(portal_->log().back().path,
            "/api/v1/desktop/decision-requests?box=project&projectId=3&status=open&limit=1");
  portal_->script("PUT /api/v1/desktop/groups/2/report-recipient", {200, "{}"});
  // The null has to reach the portal as a field of its own, not be dropped from the body.
  ASSERT_TRUE(call("set_report_recipient", R"({"groupId":2,"userId":null})").ok);
  EXPECT_EQ(portal_->log().back().body, R"({"userId":null})");
}

TEST_F(TeamPortalTest, InboxCacheFollowsReportsAndOpenRequests) {
  ASSERT_TRUE(write_token_file("tok").ok());
  // User 7 is the project lead in the report below, and team 4 is the selected one; both bear on
  // which cached entries count for this user.
  ASSERT_TRUE(save_identity(Identity{7, "a@b.c", std::nullopt, 4, {}, std::nullopt, {}}).ok());
  const fs::path root = dir() / "ws";
  // The cloud_id ties this local project to report 11, since the counts are taken for one
  // workspace root.
  write_file(make_project(root, "alpha") / "_project.md", "---\ntitle: a\ncloud_id: 11\n---\n");
  use_workspace(root);
  // A draft that this user leads and may send, with a recipient present, makes one pending report.
  const std::string pending =
      R"({"lead":{"pm":{"userId":7}},"thisWeek":{"state":"draft"},"can":{"send":true},"recipients":[{}]})";
  portal_->script("GET /api/v1/desktop/projects/11/report", {200, pending});
  // The key is worked out anew on each call, so a later change of team takes effect without
  // touching the cache.
  const auto counts = [&] {
    return app().context().states.find<PortalInboxCache>()->pending_counts(
        current_inbox_key(app().context()), root);
  };
  ASSERT_TRUE(call("project_report", R"({"cloudId":11})").ok);
  // The same answer again leaves the count as it was, so the event is sent just once.
  ASSERT_TRUE(call("project_report", R"({"cloudId":11})").ok);
  EXPECT_EQ(events_.count("inbox-counts-changed"), 1u);
  EXPECT_EQ(counts(), (PortalCounts{1, 0}));
  // A failed read drops what the cache held for the report: the count falls from 1 to 0, and that
  // change brings the second event.
  portal_->script("GET /api/v1/desktop/projects/11/report", {500, ""});
  EXPECT_FALSE(call("project_report", R"({"cloudId":11})").ok);
  EXPECT_EQ(events_.count("inbox-counts-changed"), 2u);
  EXPECT_EQ(counts(), (PortalCounts{0, 0}));

  portal_->script("GET /api/v1/desktop/decision-requests",
                  {200, R"({"requests":[{"status":"open"},{"status":"done"},{"status":"open"}]})"});
  ASSERT_TRUE(call("decision_requests", R"({"which":"to_me","status":"open"})").ok);
  ASSERT_TRUE(call("decision_requests", R"({"which":"to_me","status":"open"})").ok);
  // Two of the three requests are open. The first call changes the count and sends the third
  // event; the repeat changes nothing.
  EXPECT_EQ(events_.count("inbox-counts-changed"), 3u);
  EXPECT_EQ(counts(), (PortalCounts{0, 2}));
  // Another team selected: reads give nothing until the next write.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.selected_team_id = 5;
                return true;
              }).ok());
  EXPECT_EQ(counts(), (PortalCounts{0, 0}));
}

}  // namespace
}  // namespace mvl::test
