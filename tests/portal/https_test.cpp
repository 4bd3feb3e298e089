/*
 * Runs the portal's HTTP client against a real TLS server in the same process and checks what
 * arrives there when a certificate is untrusted or an answer redirects. The fixture has openssl
 * make a key pair, starts the server on a free port and records requests from its handlers; the
 * tests send through the client and compare those records. Trust hangs on an environment variable
 * that TearDown removes again, so it does not reach the next test. The handlers fill the records
 * on server threads without a lock, so a test reads them only after its send has returned.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "portal/api_client.h"
#include "portal/http.h"
#include "support/temp_env.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// A portal on HTTPS with a self-signed certificate for 127.0.0.1 and
// localhost, trusted through MVL_PORTAL_CA_FILE; the real TLS path.
class HttpsPortalTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    cert_ = dir() / "cert.pem";
    key_ = dir() / "key.pem";
    // Both names go into subjectAltName, so a redirect to localhost is a change of host that still
    // passes the certificate's name check. -nodes leaves the key without a passphrase, which lets
    // the server load it unattended.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    // TearDown still runs after a skip here, with server_ null and no thread started; that is why
    // it tests server_ first.
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate";
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      seen_auth_.push_back(req.get_header_value("Authorization"));
      seen_.push_back("GET " + req.path + " team=" + req.get_header_value("X-Team-Id") +
                      " auth=" + req.get_header_value("Authorization") + " body=" + req.body);
      if (req.path == "/hop") {
        res.status = 302;
        res.set_header("Location", "https://localhost:" + std::to_string(port_) + "/landed");
      } else if (req.path == "/plain") {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(port_) + "/landed");
      } else {
        res.set_content(R"({"ok":true})", "application/json");
      }
    });
    // 303 lets a client change to GET, while 307 and 308 keep method and body. The 307 leads to
    // localhost and the 308 back to base_, so those two differ in whether the host changes.
    auto posted = [this](const httplib::Request& req, httplib::Response& res) {
      seen_.push_back(req.method + " " + req.path + " team=" + req.get_header_value("X-Team-Id") +
                      " auth=" + req.get_header_value("Authorization") + " body=" + req.body);
      const std::string other = "https://localhost:" + std::to_string(port_);
      if (req.path == "/see-other") {
        res.status = 303;
        res.set_header("Location", other + "/landed");
      } else if (req.path == "/keep-method") {
        res.status = 307;
        res.set_header("Location", other + "/landed");
      } else if (req.path == "/same-host") {
        res.status = 308;
        res.set_header("Location", base_ + "/landed");
      } else {
        res.set_content(R"({"ok":true})", "application/json");
      }
    };
    server_->Post(".*", posted);
    // Binding comes before the thread starts, so port_ is known when base_ and the redirect
    // targets are built from it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base_ = "https://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    if (server_) {
      // stop() makes listen_after_bind return, without which join would wait forever.
      server_->stop();
      thread_.join();
    }
    unsetenv("MVL_PORTAL_CA_FILE");
    TempDirTest::TearDown();
  }
  // Each call makes a new client, so a CA file named between two calls counts for the second.
  Result<json::Value> get(const std::string& path) {
    Result<ApiClient> client = api_client_new(base_, "secret-token", std::nullopt);
    HttpRequest request;
    request.url = base_ + path;
    return send_json_request(client.value(), request);
  }

  fs::path cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  // GETs alone add to this list; seen_ takes POSTs too.
  std::vector<std::string> seen_auth_;
  std::vector<std::string> seen_;
};

TEST_F(HttpsPortalTest, TrustedOnlyThroughTheCaSetting) {
  // An untrusted certificate is a failed TLS set-up: offline.
  EXPECT_EQ(get("/x").error(), "offline");
  setenv("MVL_PORTAL_CA_FILE", cert_.c_str(), 1);
  Result<json::Value> answer = get("/x");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ(seen_auth_.back(), "Bearer secret-token");
}

TEST_F(HttpsPortalTest, RedirectsKeepCredentialsToTheirHostAndStayOnHttps) {
  setenv("MVL_PORTAL_CA_FILE", cert_.c_str(), 1);
  Result<json::Value> moved = get("/hop");
  ASSERT_TRUE(moved.ok()) << moved.error();
  ASSERT_EQ(seen_auth_.size(), 2u);
  EXPECT_EQ(seen_auth_[0], "Bearer secret-token");
  EXPECT_EQ(seen_auth_[1], "");  // another host: no token
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("/plain").error(), "unknown");
  testing::internal::GetCapturedStderr();
  // Two requests came from /hop and its landing, one from /plain itself.
  EXPECT_EQ(seen_auth_.size(), 3u);  // the http target was never asked
}

// Nothing of the request's own (team header, token, body) goes to another
// host: libcurl would pass custom headers and a 307's body on.
TEST_F(HttpsPortalTest, RedirectsCarryNoTeamHeaderOrBodyToAnotherHost) {
  setenv("MVL_PORTAL_CA_FILE", cert_.c_str(), 1);
  Result<ApiClient> client = api_client_new(base_, "secret-token", std::int64_t{4});
  // Sends through client->http directly, because the outcome keeps the failure description that
  // the JSON helpers reduce to a short word.
  auto post = [&](const std::string& path) {
    HttpRequest request;
    request.method = "POST";
    request.url = base_ + path;
    request.body = R"({"files":["notes/plan.md"]})";
    return client->http.send(add_team_header(*client, add_bearer(*client, std::move(request))));
  };
  const std::string sent = " team=4 auth=Bearer secret-token body={\"files\":[\"notes/plan.md\"]}";

  HttpOutcome same = post("/same-host");
  ASSERT_TRUE(same.answered()) << same.failure.description;
  HttpOutcome other = post("/see-other");
  ASSERT_TRUE(other.answered()) << other.failure.description;
  HttpOutcome kept = post("/keep-method");
  EXPECT_FALSE(kept.answered());
  // A 307 asks for the same method and body again, so it cannot shrink to a bare GET as the 303
  // does; the client stops and says why.
  EXPECT_NE(kept.failure.description.find("never sent on to another host"), std::string::npos)
      << kept.failure.description;
  const std::vector<std::string> expected = {
      "POST /same-host" + sent,   "POST /landed" + sent,  // 308 on the same host: all of it again
      "POST /see-other" + sent,   "GET /landed team= auth= body=",  // 303 elsewhere: a bare GET
      "POST /keep-method" + sent,                                   // 307 elsewhere: not followed
  };
  EXPECT_EQ(seen_, expected);
}

}  // namespace
}  // namespace mvl::test
