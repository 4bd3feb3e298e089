/*
 * Checks the way from a desktop call to the portal and back: which address and token are used,
 * which headers go out, and how a status, a body or a failed transfer becomes a short error text.
 * The first tests feed tables of values to plain functions; the others point the saved
 * configuration at a fake portal, script its answers by method and path, and read its log of
 * requests. Steps pass state on through the configuration, token and identity files, so the order
 * in which a test writes them decides the outcome. That nothing was sent is proved by an empty
 * log, not by the error text alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/file_read.h"
#include "os/folders.h"
#include "portal/api_client.h"
#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "portal/team.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// The status picks the word and the body adds detail. A 404 with a non-empty error string means
// that the thing asked for is missing, NotFound; without one the route itself is missing, and a
// 405 counts as that even when it names an error.
TEST(ApiErrorText, OneTableOfStatusesAndBodies) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // A 409 also keeps the fields beside the code, with keys sorted at each level: b, then a with z
  // and y, comes out as a with y and z, then b. A code with a space in it is not used, and the
  // other fields are dropped with it, so "a b" with x leaves a bare "Conflict:". For a 503, until
  // is used only if it is a string; the number 5 leaves the text after the colon empty.
  const std::vector<Case> cases = {
      {409, R"({"error":"dup","b":1,"a":{"z":1,"y":2}})",
       R"(Conflict:dup {"a":{"y":2,"z":1},"b":1})"},
      {409, R"({"error":"dup"})", "Conflict:dup"},
      {409, R"({"b":1})", "Conflict:"},
      {409, R"({"error":"a b","x":1})", "Conflict:"},
      {400, R"({"error":"bad_name"})", "Invalid:bad_name"},
      {400, "", "Invalid:"},
      {401, R"({"error":"x"})", "Unauthorized"},
      {403, R"({"error":"not_lead"})", "Forbidden:not_lead"},
      {404, "", "RouteMissing"},
      {404, R"({"error":""})", "RouteMissing"},
      {404, R"({"other":1})", "RouteMissing"},
      {404, R"({"error":"no such"})", "NotFound:"},
      {404, R"({"error":"project"})", "NotFound:project"},
      {405, R"({"error":"project"})", "RouteMissing"},
      {429, "", "RateLimited"},
      {503, R"({"error":"assistant_unavailable","until":"2026-01-01"})",
       "AssistantUnavailable:2026-01-01"},
      {503, R"({"error":"assistant_unavailable","until":5})", "AssistantUnavailable:"},
      {503, R"({"error":"other"})", "API error: 503"},
      {500, "not json", "API error: 500"},
      {302, "", "API error: 302"},
  };
  // The rows share one EXPECT, so the status and body in the message tell which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(api_error_text(c.status, c.body), c.text) << c.status << " " << c.body;
  }
}

// No body is read here. 200 and 299 are the two ends of the success range and give no error; 302
// and 100 show the number with its standard phrase, and 599, which has none, gets a placeholder.
TEST(PortalStatusError, StatusAlone) {
  EXPECT_EQ(portal_status_error(429), "RateLimited");
  EXPECT_EQ(portal_status_error(401), "Unauthorized");
  EXPECT_EQ(portal_status_error(200), std::nullopt);
  EXPECT_EQ(portal_status_error(299), std::nullopt);
  EXPECT_EQ(portal_status_error(302), "API error: 302 Found");
  EXPECT_EQ(portal_status_error(100), "API error: 100 Continue");
  EXPECT_EQ(portal_status_error(599), "API error: 599 <unknown status code>");
}

// The address is cut at the first ? or #, whichever comes first, so a question mark inside a
// fragment is lost with it. Plain http passes for the three loopback hosts but not for a public
// one, and a loopback host does not help another scheme such as ftp.
TEST(PortalUrls, RedactionAndPolicy) {
  EXPECT_EQ(redact_url("https://a.b/x?token=1#frag"), "https://a.b/x");
  EXPECT_EQ(redact_url("https://a.b/x#f?q"), "https://a.b/x");
  EXPECT_TRUE(url_allowed("https://crewvault.app/api"));
  EXPECT_TRUE(url_allowed("http://127.0.0.1:8/api"));
  EXPECT_TRUE(url_allowed("http://localhost/api"));
  EXPECT_TRUE(url_allowed("http://[::1]:9/"));
  EXPECT_FALSE(url_allowed("http://crewvault.app/api"));
  EXPECT_FALSE(url_allowed("ftp://127.0.0.1/x"));
  EXPECT_FALSE(url_allowed("file:///etc/passwd"));
}

// No token is written and no team selected here, so a test starts signed out and adds what it
// needs.
class PortalClientTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The portal must exist before the configuration is written, since its address is known only
    // then. Reading the address back proves that later calls will see it.
    portal_ = std::make_unique<FakePortal>();
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_->url();
                  return true;
                }).ok());
    ASSERT_EQ(load_config().dashboard_url, portal_->url());
  }
  void TearDown() override {
    // A test may have reset the portal already; resetting an empty pointer does nothing.
    portal_.reset();
    ShellTest::TearDown();
  }
  CommandContext& ctx() { return app().context(); }
  std::unique_ptr<FakePortal> portal_;
};

TEST_F(PortalClientTest, DesktopRequestSendsTokenTeamAndQuery) {
  // The newline stays in the file but must not reach the Authorization header.
  ASSERT_TRUE(write_token_file("tok-1\n").ok());
  // A negative id is a valid selection and is sent as it stands, not taken for "no team".
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.selected_team_id = -5;
                return true;
              }).ok());
  portal_->script("POST /api/v1/desktop/projects", {200, R"({"ok":true})"});
  // The leading slashes are dropped before the path joins the API prefix. The query is
  // form-encoded: the space becomes + and the & becomes %26, as a raw & would split the value into
  // two parameters.
  Result<json::Value> answer = desktop_call(ctx(), "POST", "///projects",
                                            {{"a b", "x&y"}, {"c", "1"}}, json::Value{{"k", 1}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["ok"], true);
  const auto log = portal_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/v1/desktop/projects?a+b=x%26y&c=1");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[0].header("X-Team-Id"), "-5");
  EXPECT_EQ(log[0].header("accept"), "application/json");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("User-Agent"), "Mozilla/5.0 MervolineShell/2.0 Mervoline/0.1");
  EXPECT_EQ(log[0].body, R"({"k":1})");
}

TEST_F(PortalClientTest, NoTeamNoHeaderAndNoTokenSendsNothing) {
  EXPECT_EQ(desktop_call(ctx(), "GET", "x", {}, std::nullopt).error(), "Unauthorized");
  EXPECT_TRUE(portal_->log().empty());
  ASSERT_TRUE(write_token_file("t").ok());
  portal_->script("GET /api/v1/desktop/x", {200, "[]"});
  ASSERT_TRUE(desktop_call(ctx(), "GET", "x", {}, std::nullopt).ok());
  const auto log = portal_->log();
  ASSERT_EQ(log.size(), 1u);
  // An empty query list adds no question mark.
  EXPECT_EQ(log[0].path, "/api/v1/desktop/x");
  EXPECT_FALSE(log[0].has_header("X-Team-Id"));
}

TEST_F(PortalClientTest, ATokenGoesOnlyToThePortalThatIssuedIt) {
  portal_->script("GET /api/v1/desktop/x", {200, "[]"});
  portal_->script("GET /api/v1/crewvault/me",
                  {200, R"({"user":{"id":1,"email":"a@b.c"},"currentTeamId":3})"});
  // Signed in at another address, then the configured address changed.
  ASSERT_TRUE(write_token_file("tok-other", "https://app.crewvault.app").ok());
  // Both ways of using the token refuse it, each with its own text, and get_token_for reports an
  // absent token, not a failure.
  EXPECT_EQ(desktop_call(ctx(), "GET", "x", {}, std::nullopt).error(), "Unauthorized");
  EXPECT_EQ(refresh_identity(ctx()).error(), "not_signed_in");
  EXPECT_EQ(get_token_for(portal_->url()).value(), std::nullopt);
  EXPECT_TRUE(portal_->log().empty());
  // Issued here (a trailing slash aside), or a file of an older version
  // that names no portal: sent.
  ASSERT_TRUE(write_token_file("tok-here", portal_->url() + "/").ok());
  ASSERT_TRUE(desktop_call(ctx(), "GET", "x", {}, std::nullopt).ok());
  ASSERT_TRUE(write_token_file("tok-old").ok());
  Result<Identity> identity = refresh_identity(ctx());
  ASSERT_TRUE(identity.ok()) << identity.error();
  const auto log = portal_->log();
  // Four calls were made, but the two refused ones left no entry.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-here");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer tok-old");
}

TEST_F(PortalClientTest, AnswersBecomeErrorTexts) {
  ASSERT_TRUE(write_token_file("t").ok());
  // A 204 is a success status, yet it has no body to read as JSON, so the caller still gets an
  // error.
  portal_->script("GET /api/v1/desktop/empty", {204, ""});
  portal_->script("GET /api/v1/desktop/dup", {409, R"({"error":"dup","b":1,"a":{"z":1,"y":2}})"});
  portal_->script("GET /api/v1/desktop/busy",
                  {503, R"({"error":"assistant_unavailable","until":"soon"})"});
  EXPECT_EQ(desktop_call(ctx(), "GET", "empty", {}, std::nullopt).error(), "unknown");
  EXPECT_EQ(desktop_call(ctx(), "GET", "dup", {}, std::nullopt).error(),
            R"(Conflict:dup {"a":{"y":2,"z":1},"b":1})");
  EXPECT_EQ(desktop_call(ctx(), "GET", "busy", {}, std::nullopt).error(),
            "AssistantUnavailable:soon");
  EXPECT_EQ(desktop_call(ctx(), "GET", "missing", {}, std::nullopt).error(), "RouteMissing");
}

// No answer is held whole past 32 MiB, sent with its length or in chunks:
// the desktop calls refuse it, and a request of its own names what happened.
TEST_F(PortalClientTest, AnswersAbove32MiBAreRefused) {
  ASSERT_TRUE(write_token_file("t").ok());
  // The frame around the letters takes four bytes, so the text is exactly size bytes long. A size
  // below 4 would wrap in the unsigned subtraction.
  const auto json_of_size = [](std::uint64_t size) {
    return "[\"" + std::string(size - 4, 'x') + "\"]";
  };
  // 32 << 20 is 33,554,432 bytes. The limit itself still passes and one byte more fails, which
  // pins the border exactly.
  const std::uint64_t cap = std::uint64_t{32} << 20;
  // With a length in the header the size is known before the body; in chunks it shows only as data
  // comes in. Both forms must meet the same limit.
  for (const bool chunked : {false, true}) {
    FakeAnswer big{200, json_of_size(cap + 1)};
    big.chunked = chunked;
    portal_->script("GET /api/v1/desktop/big", big);
    FakeAnswer fits{200, json_of_size(cap)};
    fits.chunked = chunked;
    portal_->script("GET /api/v1/desktop/fits", fits);
    EXPECT_EQ(desktop_call(ctx(), "GET", "big", {}, std::nullopt).error(), "unknown") << chunked;
    EXPECT_TRUE(desktop_call(ctx(), "GET", "fits", {}, std::nullopt).ok()) << chunked;

    portal_->script("GET /api/v1/crewvault/projects", big);
    Result<ApiClient> client = api_client_new(portal_->url(), "t", std::nullopt);
    ASSERT_TRUE(client.ok());
    const auto listed = list_remote_projects(*client);
    ASSERT_FALSE(listed.ok()) << chunked;
    EXPECT_NE(listed.error().find("answer too large: more than 32 MiB"), std::string::npos)
        << listed.error();
  }
}

TEST_F(PortalClientTest, ClosedPortIsOfflineAndStallIsUnknown) {
  // A port that was just free: nothing listens there.
  const std::string closed = closed_port_url();
  // Making a client opens no connection, so it succeeds even for a dead address; the send is what
  // fails.
  Result<ApiClient> offline = api_client_new(closed, "t", std::nullopt);
  ASSERT_TRUE(offline.ok());
  HttpRequest r1;
  r1.url = closed + "/api/v1/desktop/x";
  EXPECT_EQ(send_json_request(*offline, r1).error(), "offline");

  // The portal waits 1500 ms and the client gives up after 300 ms, so the timeout strikes with a
  // wide margin. A refused connection is "offline", but one that opens and then stays silent is
  // "unknown".
  portal_->script("GET /api/v1/desktop/stall", {200, "{}", std::chrono::milliseconds(1500)});
  HttpSettings quick = api_client_settings();
  quick.total_timeout = std::chrono::milliseconds(300);
  Result<ApiClient> client = api_client_new(portal_->url() + "///", "t", std::nullopt, quick);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->base_url, portal_->url());
  testing::internal::CaptureStderr();
  // The query is written into the path here, so the secret would appear on stderr if the address
  // were logged whole. The checks below want a log line, but without that word.
  Result<json::Value> stalled = desktop_request(*client, "GET", "stall?x=secret", {}, std::nullopt);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(stalled.error(), "unknown");
  EXPECT_NE(logged.find("[desktop] no answer: "), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
}

TEST_F(PortalClientTest, BackendProbeStoresKindOnlyForItsOwnUrl) {
  portal_->script("GET /api/status", {200, R"({"checks":{},"version":"1.2","status":"ok"})"});
  Result<BackendStatus> status = fetch_backend_status(ctx());
  ASSERT_TRUE(status.ok());
  // The third field was not in the answer and stays empty instead of failing the read.
  EXPECT_EQ(*status, (BackendStatus{"portal", "1.2", std::nullopt, "ok"}));
  EXPECT_EQ(load_config().backend_profile, "portal");
  EXPECT_EQ(portal_->log().back().header("accept"), "application/json");
  EXPECT_FALSE(portal_->log().back().has_header("Authorization"));

  // 500 with checks: legacy; 503 with checks: portal; not JSON: legacy.
  EXPECT_EQ(parse_backend_status(500, R"({"checks":{}})").kind, "legacy");
  EXPECT_EQ(parse_backend_status(503, R"({"checks":{}})").kind, "portal");
  EXPECT_EQ(parse_backend_status(200, R"({"checks":1})").kind, "legacy");
  EXPECT_EQ(parse_backend_status(200, "<html>").kind, "legacy");

  // The portal goes away: "unknown", config.json byte for byte.
  const fs::path config_file = config_path().value();
  // Comparing raw bytes also catches a rewrite that keeps the values but changes the layout.
  const std::string before = read_file_bytes(config_file).value();
  portal_.reset();
  setenv("MVL_PORTAL_URL", load_config().dashboard_url.c_str(), 1);
  Result<BackendStatus> gone = fetch_backend_status(ctx());
  // A portal that cannot be reached is a result with its own kind, not an error of the call.
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->kind, "unknown");
  EXPECT_EQ(read_file_bytes(config_file).value(), before);
}

TEST_F(PortalClientTest, ProbeStoresNothingWhenTheUrlChangedMeanwhile) {
  // The answer is held back for 300 ms and the address changes after about 100 ms, so the change
  // falls while the probe is under way. The caller still gets the kind, but it is not saved,
  // because it describes an address that is no longer configured.
  portal_->script("GET /api/status", {200, R"({"checks":{}})", std::chrono::milliseconds(300)});
  std::thread change([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)update_config([](AppConfig& c) {
      c.dashboard_url = "https://crewvault.app";
      return true;
    });
  });
  Result<BackendStatus> status = fetch_backend_status(ctx());
  // The join comes before the ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the process.
  change.join();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->kind, "portal");
  EXPECT_EQ(load_config().backend_profile, std::nullopt);
}

TEST_F(PortalClientTest, StartProbesThePortalOnce) {
  portal_->script("GET /api/status", {200, R"({"checks":{}})"});
  ASSERT_TRUE(app().setup().ok());
  // setup() may return before the probe has stored its result, so the loop polls for up to 200
  // times 25 ms, five seconds, and leaves early on success.
  for (int i = 0; i < 200 && load_config().backend_profile != "portal"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  app().shutdown();
  EXPECT_EQ(load_config().backend_profile, "portal");
  std::size_t probes = 0;
  // Other requests at start are allowed; only those for the status path count.
  for (const auto& request : portal_->log()) probes += request.path == "/api/status" ? 1 : 0;
  EXPECT_EQ(probes, 1u);
}

TEST_F(PortalClientTest, TokenFileReadsBareAndIsPrivate) {
  EXPECT_EQ(get_token().value(), std::nullopt);
  // Trimming happens on reading: the token comes back as "abc", while the file keeps the spaces
  // and newline as written.
  ASSERT_TRUE(write_token_file("  abc\n").ok());
  EXPECT_EQ(get_token().value(), "abc");
  const fs::path dir = app_config_dir().value();
  struct stat st {};
  ASSERT_EQ(stat((dir / "token").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. 0600 for the file and 0700 for its folder leave
  // access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file_bytes(dir / "token").value(), "  abc\n");
  // A file of nothing but white space reads as no token, the same as a file that does not exist.
  ASSERT_TRUE(write_token_file(" \n\t").ok());
  EXPECT_EQ(get_token().value(), std::nullopt);
  ASSERT_TRUE(delete_token_file().ok());
  // The second delete finds no file and must still succeed, so signing out can be repeated.
  ASSERT_TRUE(delete_token_file().ok());
  EXPECT_EQ(get_token().value(), std::nullopt);
}

TEST_F(PortalClientTest, RefreshIdentityCachesAndAdoptsTheTeam) {
  EXPECT_EQ(refresh_identity(ctx()).error(), "not_signed_in");
  EXPECT_TRUE(portal_->log().empty());

  ASSERT_TRUE(write_token_file("tok").ok());
  // The answer lacks name and teams and has an unknown field: the first becomes an empty optional,
  // the second an empty list, and the third is ignored.
  portal_->script("GET /api/v1/crewvault/me",
                  {200, R"({"user":{"id":7,"email":"a@b.c"},"currentTeamId":3,"extra":1})"});
  Result<Identity> identity = refresh_identity(ctx());
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->id, 7);
  EXPECT_EQ(identity->name, std::nullopt);
  EXPECT_TRUE(identity->teams.empty());
  EXPECT_EQ(get_identity(), *identity);
  // No team was selected, so the portal's 3 is adopted. The next answer says 9, but by then a
  // selection exists and wins.
  EXPECT_EQ(load_config().selected_team_id, 3);
  const auto sent = portal_->log().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(sent.has_header("X-Team-Id"));
  // Desktop calls ask for application/json; this request leaves the accept header out.
  EXPECT_FALSE(sent.has_header("accept")) << sent.header("accept");

  // A selected team stays; a 401 changes nothing.
  portal_->script("GET /api/v1/crewvault/me",
                  {200, R"({"user":{"id":7,"email":"a@b.c","name":"A"},"currentTeamId":9})"});
  ASSERT_TRUE(refresh_identity(ctx()).ok());
  EXPECT_EQ(load_config().selected_team_id, 3);
  EXPECT_EQ(get_identity()->name, "A");
  portal_->script("GET /api/v1/crewvault/me", {401, ""});
  EXPECT_EQ(refresh_identity(ctx()).error(), "Unauthorized");
}

TEST_F(PortalClientTest, IdentityFileReadingRules) {
  const fs::path file = app_config_dir().value() / "identity.json";
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // next line reads it. teamId is accepted here as another spelling of team_id.
  std::ofstream(file) << R"({"id":1,"email":"e","name":null,"teamId":4})";
  ASSERT_TRUE(get_identity().has_value());
  EXPECT_EQ(get_identity()->team_id, 4);
  // The required email is missing here, and below a key is repeated with the same value. Either
  // one makes the whole file count as no identity.
  std::ofstream(file) << R"({"id":1,"name":null,"team_id":4})";
  EXPECT_FALSE(get_identity().has_value());
  std::ofstream(file) << R"({"id":1,"id":1,"email":"e","team_id":4})";
  EXPECT_FALSE(get_identity().has_value());
  clear_identity();
  // The second call finds no file and must do nothing.
  clear_identity();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace mvl::test
