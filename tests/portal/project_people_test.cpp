/*
 * Checks how the people and facts of shared projects are read from the portal, handed on as
 * command results and summed over a workspace. The record tests fix the JSON form: absent and
 * unknown fields are mostly tolerated, wrong types and missing ids are not, and output is written
 * in full. The other tests write project files, script facts by cloud id and call the commands by
 * name; the selected team decides both the team header and which projects count. Projects are
 * asked one after another, and some answers end the overview with null, so the order of folders
 * matters.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "portal/project_people.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// Starts with team 4 selected but no token, so a test can check the signed-out case before it
// writes one.
class ProjectPeopleTest : public WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    portal_ = std::make_unique<FakePortal>();
    set_team(4);
  }
  void TearDown() override {
    portal_.reset();
    WorkspaceShellTest::TearDown();
  }
  // Passing nullopt clears the selection. A failed ASSERT in here leaves only this helper, and the
  // calling test runs on.
  void set_team(std::optional<std::int64_t> team) {
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_->url();
                  c.selected_team_id = team;
                  return true;
                }).ok());
  }
  // A failed command carries its error as a JSON string, so parsing removes the quotes. Anything
  // else comes back raw and shows up in the failed comparison.
  std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    Result<json::Value> v = json::parse(answer.json);
    return v.ok() && v->is_string() ? v->get<std::string>() : answer.json;
  }
  // A project shared with `team` under cloud id `cloud`.
  fs::path shared_project(const std::string& name, std::int64_t cloud, std::int64_t team = 4,
                          const std::string& sharing = "team") {
    const fs::path dir = workspace() / name;
    // The overview selects by sharing, team_id and cloud_id, so the defaults make a project that
    // qualifies for team 4.
    write_file(dir / "_project.md",
               fmt::format("---\ntitle: {}\nstatus: active\nsharing: {}\nteam_id: {}\n"
                           "cloud_id: {}\n---\n",
                           name, sharing, team, cloud));
    return dir;
  }
  // Scripting the same id again replaces its answer for later calls, which the overview tests rely
  // on.
  void script_facts(std::int64_t cloud, FakeAnswer answer) {
    portal_->script(fmt::format("GET /api/v1/desktop/projects/{}/facts", cloud), std::move(answer));
  }
  std::unique_ptr<FakePortal> portal_;
};

TEST(ProjectPeopleRecords, ReadStrictlyAndWrittenInFull) {
  // Of me only userId is given; the other fields are written with their defaults, and the unknown
  // one is dropped.
  Result<PeopleResponse> bare =
      json::read_text<PeopleResponse>(R"({"me":{"userId":7},"extra":[1]})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(json::write_compact(*bare).value(),
            R"({"me":{"userId":7,"access":"","pm":false,"deputy":false,"recipient":false},)"
            R"("people":[],"recipients":[],"canInvite":false})");
  // me itself has no default, and the error names it.
  Result<PeopleResponse> no_me = json::read_text<PeopleResponse>(R"({"people":[]})");
  ASSERT_FALSE(no_me.ok());
  EXPECT_NE(no_me.error().find("missing field `me`"), std::string::npos) << no_me.error();

  // Absent optional fields are written as null, not left out.
  Result<Recipient> loner = json::read_text<Recipient>(R"({"userId":2,"name":"Ala"})");
  ASSERT_TRUE(loner.ok());
  EXPECT_EQ(json::write_compact(*loner).value(),
            R"({"userId":2,"name":"Ala","groupId":null,"groupName":null,"since":null})");

  Result<FactsResponse> empty = json::read_text<FactsResponse>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(
      json::write_compact(*empty).value(),
      R"({"summary":{"shared":0,"accepted":0,"pending":0,"rejected":0,"returned":0},"facts":[]})");
  // A null sharedBy stays null, while one with just a userId becomes an object with an empty name.
  Result<FactsResponse> one = json::read_text<FactsResponse>(
      R"({"facts":[{"statement":"S","sharedBy":{"userId":3}},{"sharedBy":null}],"summary":{"shared":2,"x":9}})");
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(
      json::write_compact(one->facts).value(),
      R"([{"relPath":"","statement":"S","status":"","sharedAt":null,"sharedBy":{"userId":3,"name":""},)"
      R"("decidedAt":null,"returnedReason":null},{"relPath":"","statement":"","status":"","sharedAt":null,)"
      R"("sharedBy":null,"decidedAt":null,"returnedReason":null}])");
  // The counts are unsigned 32-bit numbers, so -1, 1.5 and 4294967296, one above the largest, are
  // refused. So are a sharedBy object without userId, a repeated key, an empty text and an array
  // in place of the object.
  for (const char* bad :
       {R"({"summary":{"shared":-1}})", R"({"summary":{"pending":1.5}})",
        R"({"summary":{"rejected":4294967296}})", R"({"facts":[{"sharedBy":{"name":"x"}}]})",
        R"({"facts":[],"facts":[]})", "", "[1,2,3,4]"}) {
    EXPECT_FALSE(json::read_text<FactsResponse>(bad).ok()) << bad;
  }
}

TEST_F(ProjectPeopleTest, PeopleAndFactsOfOneProject) {
  // Signed out, both commands fail before a request leaves, as the empty log shows.
  EXPECT_EQ(error_of(call("desktop_project_people", R"({"cloudId":3})")), "Unauthorized");
  EXPECT_EQ(error_of(call("desktop_project_facts", R"({"cloudId":3})")), "Unauthorized");
  EXPECT_TRUE(portal_->log().empty());
  ASSERT_TRUE(write_token_file("tok").ok());

  portal_->script(
      "GET /api/v1/desktop/projects/-3/people",
      {200, R"({"me":{"userId":7,"pm":true},"people":[{"userId":7,"name":"Ola","via":"group"}]})"});
  const json::Value people =
      value_of(call("desktop_project_people", R"({"cloudId":-3,"teamId":null})"));
  EXPECT_EQ(people["me"]["pm"], true);
  // The portal sent neither initials nor canInvite; the command fills in the defaults on the way
  // through.
  EXPECT_EQ(people["people"][0]["initials"], "");
  EXPECT_EQ(people["canInvite"], false);
  auto sent = portal_->log().back();
  EXPECT_EQ(sent.path, "/api/v1/desktop/projects/-3/people");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  // A teamId of null counts as not given, so the selected team 4 is sent. Below, an explicit 9
  // overrides it, and with no team from either source the header is left out.
  EXPECT_EQ(sent.header("X-Team-Id"), "4");
  EXPECT_EQ(sent.header("accept"), "application/json");
  call("desktop_project_people", R"({"cloudId":-3,"teamId":9})");
  EXPECT_EQ(portal_->log().back().header("X-Team-Id"), "9");
  set_team(std::nullopt);
  call("desktop_project_people", R"({"cloudId":-3})");
  EXPECT_FALSE(portal_->log().back().has_header("X-Team-Id"));

  testing::internal::CaptureStderr();
  portal_->script("GET /api/v1/desktop/projects/5/people", {200, R"({"people":[]})"});
  // A 200 whose body does not fit the record gives the caller a plain "unknown"; the field at
  // fault is named on stderr.
  EXPECT_EQ(error_of(call("desktop_project_people", R"({"cloudId":5})")), "unknown");
  portal_->script("GET /api/v1/desktop/projects/5/facts", {200, R"({"facts":[{"sharedBy":{}}]})"});
  EXPECT_EQ(error_of(call("desktop_project_facts", R"({"cloudId":5})")), "unknown");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[desktop] unreadable answer: missing field `me`"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[desktop] unreadable answer: missing field `userId`"), std::string::npos)
      << printed;

  portal_->script("GET /api/v1/desktop/projects/5/facts", {403, R"({"error":"not_shared"})"});
  EXPECT_EQ(error_of(call("desktop_project_facts", R"({"cloudId":5})")), "Forbidden:not_shared");
  // A cloudId given as text is refused, not converted.
  EXPECT_FALSE(call("desktop_project_facts", R"({"cloudId":"5"})").ok);
}

// Only a-first and h-second qualify. The others each break one rule: a moved or no-access marker,
// team 5, private sharing, "Team" with a capital, or no cloud id.
TEST_F(ProjectPeopleTest, OverviewChoosesTheTeamsSharedProjects) {
  shared_project("a-first", 11);
  shared_project("b-moved", 12);
  // The marker is empty because its presence alone excludes the project.
  write_file(workspace() / "b-moved/.mervoline/moved", "");
  shared_project("c-no-access", 13);
  write_file(workspace() / "c-no-access/.mervoline/no-access", "");
  shared_project("d-other-team", 14, 5);
  shared_project("e-private", 15, 4, "private");
  shared_project("f-upper", 16, 4, "Team");
  write_file(workspace() / "g-no-cloud/_project.md",
             "---\nstatus: active\nsharing: team\nteam_id: 4\n---\n");
  shared_project("h-second", 17);
  const auto ids = team_shared_project_ids(workspace(), 4);
  // The pairs hold cloud id and team id, in the order of the folder names.
  EXPECT_EQ(ids, (std::vector<std::pair<std::int64_t, std::int64_t>>{{11, 4}, {17, 4}}));
  EXPECT_TRUE(team_shared_project_ids(workspace(), std::nullopt).empty());
}

TEST_F(ProjectPeopleTest, OverviewSumsStopsAndSkips) {
  // No qualifying project: null without a client, so no token is needed.
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());
  shared_project("p1", 1);
  shared_project("p2", 2);
  shared_project("p3", 3);
  // Now that projects qualify, a client is needed, and the missing token becomes an error.
  EXPECT_EQ(error_of(call("desktop_facts_overview")), "Unauthorized");
  ASSERT_TRUE(write_token_file("tok").ok());
  set_team(std::nullopt);
  // Without a team no project qualifies, so the result is null again and nothing is sent, although
  // a token now exists.
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());
  EXPECT_TRUE(portal_->log().empty());
  set_team(4);

  script_facts(
      1,
      {200,
       R"({"summary":{"shared":4,"accepted":1,"pending":2,"rejected":0,"returned":1},"facts":[{}]})"});
  script_facts(2, {403, ""});
  script_facts(3, {200, R"({"summary":{"shared":4294967295,"pending":1}})"});
  // The 403 drops only project 2, so two projects count. pending is 2 + 1 = 3, and shared is 4 +
  // 4294967295 = 4294967299, which leaves 3 after taking off 4294967296.
  EXPECT_EQ(
      value_of(call("desktop_facts_overview")),
      json::parse(
          R"({"summary":{"shared":3,"accepted":1,"pending":3,"rejected":0,"returned":1},"projects":2})")
          .value());  // unsigned 32-bit sums wrap
  // A 401 for one project makes the whole overview null, even though project 1 had already
  // answered.
  script_facts(2, {401, ""});
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());
  script_facts(2, {404, ""});
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());  // RouteMissing
  // An unreadable answer is skipped like the 403, and projects 1 and 3 still count.
  script_facts(2, {200, "not json"});
  EXPECT_EQ(value_of(call("desktop_facts_overview"))["projects"], 2);

  // Nothing listens at this address, so no project is counted, and the result is null instead of a
  // sum of zeros.
  const std::string closed = closed_port_url();
  setenv("MVL_PORTAL_URL", closed.c_str(), 1);
  ASSERT_TRUE(update_config([&](AppConfig& c) {
                c.dashboard_url = closed;
                return true;
              }).ok());
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());  // every project offline

  // A workspace folder that does not exist gives null, not an error.
  ASSERT_TRUE(update_config([&](AppConfig& c) {
                c.workspace_root = workspace() / "missing";
                return true;
              }).ok());
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());
}

TEST_F(ProjectPeopleTest, OverviewAsksAtMostTwentyProjects) {
  ASSERT_TRUE(write_token_file("tok").ok());
  // The numbers are padded to two digits so that p02 sorts before p10 and the folder order matches
  // the ids 101 to 125.
  for (int i = 1; i <= 25; ++i) {
    shared_project(fmt::format("p{:02}", i), 100 + i);
    script_facts(100 + i, {200, R"({"summary":{"shared":1}})"});
  }
  const json::Value overview = value_of(call("desktop_facts_overview"));
  // Each project adds one shared fact, so both figures equal the number asked: 101 to 120, with
  // the last five left out.
  EXPECT_EQ(overview["projects"], 20);
  EXPECT_EQ(overview["summary"]["shared"], 20);
  const auto log = portal_->log();
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log.front().path, "/api/v1/desktop/projects/101/facts");
  EXPECT_EQ(log.back().path, "/api/v1/desktop/projects/120/facts");
  // The second run asks 101, meets the 401 at 102 and ends there, which adds two requests to the
  // first twenty.
  script_facts(102, {401, ""});
  EXPECT_TRUE(value_of(call("desktop_facts_overview")).is_null());
  EXPECT_EQ(portal_->log().size(), 22u);  // stopped at the second
}

}  // namespace
}  // namespace mvl::test
