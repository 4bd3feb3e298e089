/*
 * Exercises signing in and out of the portal, from the rules for addresses, cookies and device
 * labels up to the commands and the watcher that turn a web session into a stored desktop token. A
 * fake desktop supplies the page address and cookies, a fake portal answers the token endpoint,
 * and a recorder collects the events. The watcher polls on the test's own thread while a second
 * thread changes the page or the token file, so the fake desktop locks its state. A revocation may
 * reach the portal after its command has returned, so tests wait for it in the request log.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/event_recorder.h"
#include "core/file_read.h"
#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "portal/sign_in.h"
#include "shell/app.h"
#include "support/temp_env.h"
#include "workspace/config.h"

namespace mvl::test {
namespace {

TEST(SignInPages, AddressesAndLoginUrls) {
  // Paths match at a segment boundary, so "/login/reset" counts and "/loginx" does not. In the
  // query the key must be exactly "auth", with or without a value, and whatever follows "#" is
  // ignored.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://p.app/login", true},
      {"https://p.app/login?next=%2Fdashboard", true},
      {"https://p.app/loginx", false},
      {"https://p.app/login/reset", true},
      {"https://p.app/app/signin/step2", true},
      {"https://p.app/auth/callback", true},
      {"https://p.app/invite/abc", true},
      {"https://p.app/?auth", true},
      {"https://p.app/?x=1&auth=login#top", true},
      {"https://p.app/?authx=1", false},
      {"https://p.app/dashboard#/auth/", false},
      {"https://p.app/dashboard", false},
      {"https://p.app", false},
      {"https://p.app/", false},
      {"about:blank", false},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(is_sign_in_page(address), expected) << address;
  // Trailing slashes are dropped first, however many there are. The "portal" profile has a login
  // path of its own; another profile or none uses the query form.
  EXPECT_EQ(login_page_url("https://p.app/", std::string("portal")), "https://p.app/login");
  EXPECT_EQ(login_page_url("https://p.app///", std::string("legacy")), "https://p.app/?auth=login");
  EXPECT_EQ(login_page_url("https://p.app", std::nullopt), "https://p.app/?auth=login");
}

TEST(SignInPages, OnlyHostOnlyCookiesOfThePortalHost) {
  // The third field is the cookie's domain. A leading dot marks a domain cookie, which is left out
  // even when the rest equals the host, as with ".app.example.com"; a cookie without a domain is
  // left out too.
  const std::vector<WebCookie> cookies = {
      {"a", "1", ".example.com"},        {"b", "2", "evilexample.com"},
      {"c", "3", "sub.app.example.com"}, {"d", "4", std::nullopt},
      {"e", "5", "app.example.com"},     {"f", "6", ".app.example.com"},
      {"g", "7", "APP.Example.com"},     {"h", "8", ".0.0.1"},
      {"i", "9", "127.0.0.1"},           {"j", "10", "0.0.1"},
      {"k", "11", ".127.0.0.1"},
  };
  // Hosts are compared without regard to case, which lets "g" in, and the cookies keep their order
  // in the jar.
  EXPECT_EQ(cookie_header_for_host(cookies, "app.example.com"), "e=5; g=7");
  EXPECT_EQ(cookie_header_for_host(cookies, "example.com"), "");
  // A portal on an IP address: a domain cookie of a suffix never goes.
  EXPECT_EQ(cookie_header_for_host(cookies, "127.0.0.1"), "i=9");
  // An empty host must not pair up with cookie "d", which has no domain.
  EXPECT_EQ(cookie_header_for_host(cookies, ""), "");
}

TEST(SignInPages, DeviceLabelBody) {
  const std::string letters130(130, 'x');
  EXPECT_EQ(desktop_token_body(letters130)["deviceLabel"], std::string(120, 'x'));
  // The limit of 120 counts UTF-16 units, of which each emoji takes two. After 59 letters 61 units
  // remain, so 30 emoji fit and make 119; a 31st would need 121 and is dropped whole instead of
  // being split.
  std::string emoji = std::string(59, 'a');
  for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string kept = std::string(59, 'a');
  for (int i = 0; i < 30; ++i) kept += "\xF0\x9F\x98\x80";
  EXPECT_EQ(desktop_token_body(emoji)["deviceLabel"], kept);
  // A blank label falls back to the default name.
  EXPECT_EQ(json::dump_compact(desktop_token_body("   ")),
            R"({"appVersion":"0.1.0","deviceLabel":"Mervoline Desktop"})");
}

TEST(SignInPages, UrlHost) {
  EXPECT_EQ(url_host("http://127.0.0.1:8080/x"), "127.0.0.1");
  // User name and port are removed and the host is put in lower case, the form that the cookie
  // comparison can rely on.
  EXPECT_EQ(url_host("https://User@Crewvault.APP:443/"), "crewvault.app");
  EXPECT_EQ(url_host("not a url"), "");
}

// Windows of a scripted desktop: one `login` window whose address and
// cookies the test sets.
class FakeWindows final : public WindowHost {
 public:
  Status show_main_window() override { return record("show_main"); }
  Status open_view(std::string_view) override { return {}; }
  std::optional<std::string> take_pending_view() override { return std::nullopt; }
  // Fails whatever the state of the windows, so a test can see the error passed through to the
  // caller.
  Status switch_view(std::string_view) override { return Error{"dashboard webview not found"}; }
  bool window_visible(std::string_view label) const override { return has_window(label); }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return (label == "login" && login_open) || (label == "main" && main_open);
  }
  bool has_web_view(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return label == "dashboard" && main_open;
  }
  // The label is ignored here and for the cookies: one address and one jar serve each web view.
  Result<std::string> web_view_url(std::string_view) override {
    std::lock_guard lock(mutex_);
    return url;
  }
  Result<std::vector<WebCookie>> web_view_cookies(std::string_view) override {
    std::lock_guard lock(mutex_);
    return cookies;
  }
  Status clear_browsing_data(std::string_view label) override {
    return record("clear " + std::string(label));
  }
  // Appends to the log directly, because record() would lock the same non-recursive mutex again
  // and deadlock.
  Status open_login_window(std::string_view page) override {
    std::lock_guard lock(mutex_);
    login_open = true;
    // The page becomes the current address, so a watcher sees a sign-in page until navigate() is
    // called.
    url = std::string(page);
    calls.push_back("open_login " + url);
    return {};
  }
  Status show_window(std::string_view label) override {
    return record("show " + std::string(label));
  }
  // Only the login window changes state here and only the main window in destroy_window(); other
  // labels are merely logged.
  Status close_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (label == "login") login_open = false;
    calls.push_back("close " + std::string(label));
    return {};
  }
  Status destroy_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (label == "main") main_open = false;
    calls.push_back("destroy " + std::string(label));
    return {};
  }

  // Address and cookies change under one lock, so whoever has read the new address also finds the
  // new cookies.
  void navigate(std::string address, std::vector<WebCookie> jar) {
    std::lock_guard lock(mutex_);
    url = std::move(address);
    cookies = std::move(jar);
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // The methods hold it while they touch the fields below; it is mutable so that const queries can
  // lock it too.
  mutable std::mutex mutex_;
  bool login_open = false;
  bool main_open = false;
  std::string url;
  std::vector<WebCookie> cookies;
  std::vector<std::string> calls;

 private:
  Status record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    return {};
  }
};

class SignInTest : public TempDirTest {
 protected:
  void SetUp() override {
    // The base class comes first because the configuration written below needs its temporary
    // directory, and the portal must be running before its address can be stored.
    TempDirTest::SetUp();
    portal_ = std::make_unique<FakePortal>();
    AppOptions options;
    // The app gets plain pointers, so the recorder and the windows must outlive it; they are
    // members declared before it.
    options.front_end = &events_;
    options.windows = &windows_;
    app_ = std::make_unique<App>(std::move(options));
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_->url();
                  c.backend_profile = "portal";
                  return true;
                }).ok());
  }
  void TearDown() override {
    // The app goes first, while the portal and the directory it may still use exist.
    app_.reset();
    portal_.reset();
    TempDirTest::TearDown();
  }
  CommandContext& ctx() { return app_->context(); }
  Answer call(std::string_view name, std::string_view args = "{}") {
    return call_command(app_->commands(), ctx(), name, json::parse_lenient(args).value());
  }
  // Waits until the portal logged a request of this method and path.
  std::optional<LoggedRequest> wait_request(const std::string& method, const std::string& path) {
    // 500 rounds of 10 ms give a late request about five seconds. The oldest match is returned, so
    // a second request to the same path would not be told apart.
    for (int i = 0; i < 500; ++i) {
      for (const LoggedRequest& r : portal_->log()) {
        if (r.method == method && r.path == path) return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Up to 300 polls 10 ms apart, about three seconds in all: ample for the short delays of the
  // helper threads, yet bounded if a sign-in is missed.
  const WatcherSettings quick_{300, std::chrono::milliseconds(10)};
  EventRecorder events_;
  FakeWindows windows_;
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<App> app_;
};

TEST_F(SignInTest, WatcherExchangesTheCookiesOnceThePageIsLeft) {
  portal_->script("POST /api/v1/auth/desktop-token", {200, R"({"token":"fresh-token"})"});
  // The watcher starts on a sign-in page and has nothing to exchange until the thread below moves
  // on to the dashboard.
  ASSERT_TRUE(windows_.open_login_window(portal_->url() + "/login").ok());
  std::thread page([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    windows_.navigate(portal_->url() + "/dashboard?code=secret",
                      {{"session", "s1", "127.0.0.1"}, {"other", "x", "elsewhere.test"}});
  });
  testing::internal::CaptureStderr();
  // Runs in the foreground and returns once the token is stored or the polls are used up, so the
  // checks below need no waiting.
  login_detect_task(ctx(), quick_);
  const std::string logged = testing::internal::GetCapturedStderr();
  page.join();
  EXPECT_EQ(get_token().value(), "fresh-token");
  EXPECT_EQ(events_.count("auth-success"), 1u);
  EXPECT_FALSE(windows_.login_open);
  const auto sent = wait_request("POST", "/api/v1/auth/desktop-token");
  ASSERT_TRUE(sent);
  // Only the portal host's cookie is sent; the one for the other site stays behind. The session
  // alone proves who is asking, hence no Authorization header.
  EXPECT_EQ(sent->header("Cookie"), "session=s1");
  EXPECT_FALSE(sent->has_header("Authorization"));
  EXPECT_EQ(json::parse(sent->body).value()["appVersion"], "0.1.0");
  EXPECT_NE(logged.find("[login-detect] Token stored! Emitting auth-success"), std::string::npos);
  EXPECT_NE(logged.find("[login-detect] Token endpoint: 200 OK"), std::string::npos);
  // Neither the code in the page address nor the token itself may appear in the log.
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("fresh-token"), std::string::npos) << logged;
}

TEST_F(SignInTest, WatcherRetriesRefusalsAndTimesOut) {
  portal_->script("POST /api/v1/auth/desktop-token", {401, ""});
  windows_.navigate(portal_->url() + "/dashboard", {{"session", "s1", "127.0.0.1"}});
  testing::internal::CaptureStderr();
  // Three polls with a refusal each time make exactly three requests: a 401 does not end the
  // watch, running out of polls does.
  login_detect_task(ctx(), {3, std::chrono::milliseconds(5)});
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(portal_->log().size(), 3u);
  EXPECT_NE(logged.find("[login-detect] Token endpoint: 401 Unauthorized"), std::string::npos);
  EXPECT_TRUE(logged.ends_with("[login-detect] Polling timed out\n")) << logged;
  EXPECT_EQ(events_.count("auth-success"), 0u);
  EXPECT_EQ(get_token().value(), std::nullopt);
}

TEST_F(SignInTest, WatcherSeesATokenStoredElsewhere) {
  ASSERT_TRUE(windows_.open_login_window(portal_->url() + "/login").ok());
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A failed ASSERT leaves only this lambda; the test would then fail on the missing event after
    // the watcher has used up its polls.
    ASSERT_TRUE(write_token_file("from-elsewhere").ok());
  });
  login_detect_task(ctx(), quick_);
  other.join();
  EXPECT_EQ(events_.count("auth-success"), 1u);
  EXPECT_FALSE(windows_.login_open);
  // The page never left the login address, so the stored token alone ended the watch and no
  // exchange was tried.
  EXPECT_TRUE(portal_->log().empty());
}

TEST_F(SignInTest, OpenLoginForgetsTheSignInAndWatches) {
  ASSERT_TRUE(write_token_file("old-token").ok());
  Answer opened = call("open_login");
  ASSERT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(opened.json, "null");
  // The old token is gone locally as soon as the command returns, whether or not the portal has
  // heard of it yet.
  EXPECT_EQ(get_token().value(), std::nullopt);
  EXPECT_EQ(windows_.log().front(), "open_login " + portal_->url() + "/login");
  const auto revoked = wait_request("DELETE", "/api/v1/auth/desktop-token");
  ASSERT_TRUE(revoked);
  // The request still carries the old token, so its value has to be taken before the file is
  // deleted.
  EXPECT_EQ(revoked->header("Authorization"), "Bearer old-token");
  // The watcher started by the command notices a token within its polls.
  ASSERT_TRUE(call("store_token", R"({"token":"new"})").ok);
  EXPECT_TRUE(events_.wait_for("auth-success", 1, std::chrono::seconds(5)));
}

TEST_F(SignInTest, DisconnectRevokesDeletesAndTells) {
  // This token file names no portal, so the revocation goes to the configured one, which is a
  // known address here.
  ASSERT_TRUE(write_token_file("bearer-1").ok());
  ASSERT_TRUE(save_identity(Identity{1, "e", std::nullopt, 2, {}, std::nullopt, {}}).ok());
  Answer answer = call("disconnect");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(get_token().value(), std::nullopt);
  EXPECT_FALSE(get_identity().has_value());
  EXPECT_EQ(events_.count("auth-changed"), 1u);
  const auto revoked = wait_request("DELETE", "/api/v1/auth/desktop-token");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->header("Authorization"), "Bearer bearer-1");
  // Without a token nothing is revoked.
  ASSERT_TRUE(call("disconnect").ok);
  // Gives a stray request time to arrive; the count of one is the first revocation.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(portal_->log().size(), 1u);
}

TEST_F(SignInTest, TheTokenIsRevokedOnlyAtThePortalThatIssuedIt) {
  ASSERT_TRUE(call("store_token", R"({"token":"issued-here"})").ok);
  // Storing through the command also records the portal, which is what the first half of the test
  // depends on.
  EXPECT_EQ(get_stored_token().value()->portal, portal_->url());
  EXPECT_EQ(get_token().value(), "issued-here");
  // The configuration's address is no longer a known one: it reads as the
  // production portal, which never issued the token.
  auto unknown = [] {
    return update_config([](AppConfig& c) {
      c.dashboard_url = "https://portal.gone.example";
      return true;
    });
  };
  ASSERT_TRUE(unknown().ok());
  ASSERT_TRUE(call("disconnect").ok);
  const auto revoked = wait_request("DELETE", "/api/v1/auth/desktop-token");
  ASSERT_TRUE(revoked);
  // The recorded portal wins over the configuration, which by now points elsewhere.
  EXPECT_EQ(revoked->header("Authorization"), "Bearer issued-here");

  // A token file of an older version names no portal: with an unknown
  // address in the configuration it is revoked nowhere.
  ASSERT_TRUE(write_token_file("old-form").ok());
  ASSERT_TRUE(unknown().ok());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(call("disconnect").ok);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("not revoked"), std::string::npos) << logged;
  EXPECT_EQ(get_token().value(), std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Still the single request from the first half, so the second token was sent nowhere.
  EXPECT_EQ(portal_->log().size(), 1u);
  // A token travels as a header value, where a line break would end the line, so it is refused
  // before it is stored.
  EXPECT_EQ(call("store_token", R"({"token":"two\nlines"})").json, "\"invalid_token\"");
}

TEST_F(SignInTest, SettingsRefuseBadValuesWithoutWriting) {
  const auto file = config_path().value();
  const std::string before = read_file_bytes(file).value();
  Answer bad = call("set_digest_interval", R"({"hours":12})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, "\"bad_interval\"");
  Answer unknown = call("set_backend_url", R"({"url":"https://evil.example"})");
  EXPECT_EQ(unknown.json, "\"unknown_server\"");
  // With its trailing slashes removed this is the current address, so nothing changes: no write,
  // no event and no sign-out.
  ASSERT_TRUE(call("set_backend_url", ("{\"url\":\"" + portal_->url() + "//\"}")).ok);
  EXPECT_EQ(read_file_bytes(file).value(), before);
  EXPECT_EQ(events_.count("auth-changed"), 0u);
}

TEST_F(SignInTest, SwitchingPortalSignsOut) {
  ASSERT_TRUE(write_token_file("bearer-2").ok());
  // Team and collection ids belong to one portal, so they are set here to prove that they do not
  // survive the switch.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.selected_team_id = 4;
                c.enabled_collection_ids = {1, 2};
                return true;
              }).ok());
  ASSERT_TRUE(call("set_backend_url", R"({"url":"https://staging.crewvault.app/"})").ok);
  const AppConfig config = load_config();
  EXPECT_EQ(config.dashboard_url, "https://staging.crewvault.app");
  EXPECT_EQ(config.selected_team_id, std::nullopt);
  EXPECT_EQ(config.backend_profile, std::nullopt);
  EXPECT_TRUE(config.enabled_collection_ids.empty());
  EXPECT_EQ(get_token().value(), std::nullopt);
  EXPECT_EQ(events_.count("auth-changed"), 1u);
  // The revocation went to the portal that issued the token.
  const auto revoked = wait_request("DELETE", "/api/v1/auth/desktop-token");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->header("Authorization"), "Bearer bearer-2");
}

TEST_F(SignInTest, AcquireDesktopTokenErrors) {
  EXPECT_EQ(call("acquire_desktop_token").json, "\"No usable webview found\"");
  ASSERT_TRUE(windows_.open_login_window(portal_->url() + "/dashboard").ok());
  portal_->script("POST /api/v1/auth/desktop-token", {401, ""});
  EXPECT_EQ(call("acquire_desktop_token").json, "\"Failed to acquire token: 401 Unauthorized\"");
  // The login window was opened with an empty jar; the exchange is tried anyway and the portal's
  // refusal is reported.
  EXPECT_EQ(portal_->log().back().header("Cookie"), "");
  // The token has to be a string; a number counts as no token even with status 200.
  portal_->script("POST /api/v1/auth/desktop-token", {200, R"({"token":5})"});
  EXPECT_EQ(call("acquire_desktop_token").json, "\"No token in response\"");
  portal_->script("POST /api/v1/auth/desktop-token", {200, R"({"token":"t9","x":1})"});
  Answer ok = call("acquire_desktop_token");
  ASSERT_TRUE(ok.ok) << ok.json;
  // The portal's answer is returned whole, unknown fields included, and the token is stored as
  // well.
  EXPECT_EQ(ok.json, R"({"token":"t9","x":1})");
  EXPECT_EQ(get_token().value(), "t9");
  // The event belongs to the watcher; here the caller has the result in hand.
  EXPECT_EQ(events_.count("auth-success"), 0u);
}

TEST_F(SignInTest, SwitchViewWithoutTheMainWindow) {
  EXPECT_EQ(call("switch_view", R"({"view":"files"})").json, "\"dashboard webview not found\"");
}

TEST_F(SignInTest, LogoutReplacesTheMainWindow) {
  windows_.main_open = true;
  testing::internal::CaptureStderr();
  Answer answer = call("logout");
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.json;
  // One unbroken block fixes the order: the token goes first, then the cookies, then the main
  // window. The login window is looked for separately, since other lines may come before it.
  EXPECT_NE(logged.find("[logout] Starting logout...\n[logout] Token deleted, tray items disabled\n"
                        "[logout] Dashboard cookies cleared\n[logout] Main window destroyed\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("[logout] Login window created"), std::string::npos);
  EXPECT_FALSE(windows_.main_open);
  EXPECT_TRUE(windows_.login_open);
  EXPECT_TRUE(portal_->log().empty());  // no token: no revocation
}

}  // namespace
}  // namespace mvl::test
