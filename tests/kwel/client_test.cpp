// The judgement client against the fake portal, on a hand clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../portal/fake_portal.h"
#include "app/event_names.h"
#include "app/event_recorder.h"
#include "app/task_pool.h"
#include "core/file_read.h"
#include "curation/kwel_screening.h"
#include "kwel/client.h"
#include "portal/identity.h"
#include "shell/app.h"
#include "shell/fake_clock.h"
#include "support/temp_env.h"
#include "workspace/config.h"

namespace mvl {
namespace {

using test::FakeAnswer;

// The fake clock starts here and tests move it with advance(), so waits can be compared to the
// exact second.
constexpr std::uint64_t kStart = 1'800'000'000;

// Runs the App against the fake portal, with a hand-moved clock and a recorder in place of the
// front end. Tests begin with Kwel chosen and its notice seen, but signed out, so one that needs
// the desk token calls sign_in() first.
class KwelClientTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    AppOptions options;
    options.clock = &clock_;
    options.front_end = &events_;
    app_ = std::make_unique<App>(std::move(options));
    // Borrowed from the App's states and valid only while app_ lives.
    state_ = app_->context().states.find<KwelState>();
    ASSERT_NE(state_, nullptr);
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  // The trailing slash is deliberate: install keys are saved under the address
                  // without it and must still match.
                  c.dashboard_url = portal_.url() + "/";
                  c.backend_profile = "portal";
                  c.background_analysis = BackgroundAnalysis::kwel;
                  c.kwel_notice_seen = true;
                  return true;
                }).ok());
  }
  void TearDown() override {
    // The App goes before the base class tidies up. It holds pointers to clock_ and events_, which
    // are still alive at this point.
    app_.reset();
    TempDirTest::TearDown();
  }

  void sign_in() { ASSERT_TRUE(write_token_file("desk-token").ok()); }

  // The number makes the input unique. A new number gets past the result cache, while a repeated
  // one may be answered from it.
  std::variant<KwelDecision, KwelError> ask(int n) {
    return request_kwel_decision(app_->context(), *state_, "sentence_kind",
                                 json::Value{{"text", "question " + std::to_string(n)}},
                                 std::nullopt);
  }
  // Folds both outcomes into one word, so tests can compare a decision and an error in the same
  // way.
  static std::string text_of(const std::variant<KwelDecision, KwelError>& outcome) {
    if (auto* e = std::get_if<KwelError>(&outcome)) return std::string(kwel_error_text(*e));
    return "decision";
  }
  std::uint64_t now() { return clock_.unix_secs().value(); }
  // Reads the record under its lock. The comparison comes before the subtraction because the
  // values are unsigned, and a back-off already over would wrap to a huge number.
  std::uint64_t backoff_left() {
    auto held = state_->lock();
    return state_->record().backoff_until > now() ? state_->record().backoff_until - now() : 0;
  }
  // Matches the path only, so GET and POST requests to the same address are counted together.
  std::size_t sent(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : portal_.log()) n += r.path == path ? 1 : 0;
    return n;
  }
  void advance(std::uint64_t seconds) { clock_.advance(std::chrono::seconds(seconds)); }

  test::FakePortal portal_;
  test::FakeClock clock_{kStart};
  EventRecorder events_;
  std::unique_ptr<App> app_;
  KwelState* state_ = nullptr;
};

// A complete reply for "sentence_kind", the kind that ask() sends.
constexpr const char* kGood =
    R"({"kind":"sentence_kind","result":{"kind":"fact"},"confidence":0.9,"decisionId":"d-1"})";

TEST_F(KwelClientTest, DecisionWithTokenIsCachedAndReported) {
  sign_in();
  portal_.script("POST /api/v1/decisions", FakeAnswer(200, kGood));
  std::variant<KwelDecision, KwelError> first = ask(1);
  ASSERT_EQ(text_of(first), "decision");
  EXPECT_EQ(std::get<KwelDecision>(first).decision_id, "d-1");
  const auto log = portal_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer desk-token");
  // Compared as parsed values, so the key order in the request does not matter. No extra members
  // may be sent either.
  EXPECT_EQ(json::parse(log[0].body).value(),
            json::parse(R"({"kind":"sentence_kind","input":{"text":"question 1"}})").value());
  // Answered from the cache: no request, no budget.
  EXPECT_EQ(text_of(ask(1)), "decision");
  EXPECT_EQ(portal_.log().size(), 1u);
  // The lock is needed to read the ledger. Two questions were asked, but one was paid for.
  auto held = state_->lock();
  EXPECT_EQ(state_->record().ledger.budget->used, 1u);
}

TEST_F(KwelClientTest, RateLimitWaits) {
  sign_in();
  struct Case {
    FakeAnswer answer;
    std::uint64_t wait;
  };
  // The wait may come from the body or the Retry-After header. A fraction rounds up, so 0.2
  // becomes 1 second; no hint at all means 60; and 100000 is capped at 86400, one day.
  const std::vector<Case> cases = {
      {FakeAnswer(429, R"({"retryAfter":0.2})"), 1},
      {FakeAnswer(429, "", {}, {{"Retry-After", "120"}}), 120},
      {FakeAnswer(429, ""), 60},
      {FakeAnswer(429, R"({"retryAfter":100000})"), 86400},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each ask uses a new number, so neither refusal can be a cache hit. The first comes from the
    // portal and starts the back-off; the second is decided locally.
    portal_.script("POST /api/v1/decisions", c.answer);
    EXPECT_EQ(text_of(ask(++n)), "rate_limited");
    EXPECT_EQ(backoff_left(), c.wait) << n;
    const std::size_t before = portal_.log().size();
    EXPECT_EQ(text_of(ask(++n)), "rate_limited");  // held back, nothing sent
    EXPECT_EQ(portal_.log().size(), before);
    // Moving on by exactly the wait reopens the way, since the next round's request has to reach
    // the portal.
    advance(c.wait);
  }
}

TEST_F(KwelClientTest, UnavailableBacksOffAndDisabledHoldsTenMinutes) {
  sign_in();
  portal_.script("POST /api/v1/decisions", FakeAnswer(503, ""));
  int n = 0;
  // The wait doubles with each failure in a row: 180, 360, 720. The next step would be 1440, so
  // the cap of 900 applies from then on.
  for (std::uint64_t wait : {180u, 360u, 720u, 900u, 900u}) {
    EXPECT_EQ(text_of(ask(++n)), "kwel_unavailable");
    EXPECT_EQ(backoff_left(), wait);
    advance(wait);
  }
  // A usable answer clears the counter.
  portal_.script("POST /api/v1/decisions", FakeAnswer(200, kGood));
  EXPECT_EQ(text_of(ask(++n)), "decision");
  portal_.script("POST /api/v1/decisions", FakeAnswer(403, ""));
  EXPECT_EQ(text_of(ask(++n)), "kwel_disabled");
  EXPECT_EQ(backoff_left(), 600u);
  const std::size_t before = portal_.log().size();
  // One second of the 600 is left. The refusal repeats the word that started the hold, and nothing
  // is sent.
  advance(599);
  EXPECT_EQ(text_of(ask(++n)), "kwel_disabled");
  EXPECT_EQ(portal_.log().size(), before);
  EXPECT_GE(events_.count(events::kBackgroundChanged.name), 1u);
}

TEST_F(KwelClientTest, ErrorWordsAndStatusAnswers) {
  // The error word outranks the status: a 500 that says "kwel_disabled" counts as disabled. In the
  // next case "error" holds another word, and the "code" beside it is not used instead.
  EXPECT_EQ(parse_kwel_error(500, std::nullopt, R"({"error":"kwel_disabled"})").kind,
            KwelFailureKind::disabled);
  EXPECT_EQ(parse_kwel_error(500, std::nullopt, R"({"error":"x","code":"kwel_disabled"})").kind,
            KwelFailureKind::unavailable);
  EXPECT_EQ(parse_kwel_error(404, std::nullopt, "").kind, KwelFailureKind::no_portal);
  EXPECT_EQ(parse_kwel_error(422, std::nullopt, "").kind, KwelFailureKind::invalid);
  // Seconds may have a plus sign and blanks around them. The date form of the header is not read
  // and gives no value.
  EXPECT_EQ(parse_retry_after(" +30 "), 30u);
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_kwel_status(R"({"enabled":false,"reason":"team_disabled"})")->refusal,
            KwelError::kwel_disabled);
  // Switched off without a reason reads as unavailable, not as disabled.
  EXPECT_EQ(parse_kwel_status(R"({"enabled":false})")->refusal, KwelError::kwel_unavailable);
  // A limit above 32 bits is held at 4294967295, while a fractional count is dropped. The region
  // falls back to "us" when absent.
  const auto on = parse_kwel_status(R"({"enabled":true,"dailyLimit":5000000000,"usedToday":2.5})");
  EXPECT_EQ(on->region, "us");
  EXPECT_EQ(on->daily_limit, 4294967295u);
  EXPECT_EQ(on->used_today, std::nullopt);
  // "enabled" must be a real boolean; otherwise the whole status is unusable.
  EXPECT_EQ(parse_kwel_status(R"({"enabled":"yes"})"), std::nullopt);
  // The key is trimmed first, and its prefix is case-sensitive.
  EXPECT_EQ(parse_install_key_reply(R"({"installKey":" kw-abc "})"), "kw-abc");
  EXPECT_EQ(parse_install_key_reply(R"({"installKey":"KW-abc"})"), std::nullopt);
}

TEST_F(KwelClientTest, RefusedInstallKeyRegistersOnceThenGivesUp) {
  // Nobody is signed in, so the saved install key is what goes out.
  ASSERT_TRUE(save_install_key(portal_.url(), "kw-old").ok());
  portal_.script("POST /api/v1/installs", FakeAnswer(200, R"({"installKey":"kw-new"})"));
  portal_.script("POST /api/v1/decisions", FakeAnswer(401, ""));
  // The path taken: the old key gets a 401, a new key is registered, the question is sent once
  // more, and the second 401 ends it. That makes two decision requests around one registration,
  // with no endless loop of new keys.
  EXPECT_EQ(text_of(ask(1)), "no_portal");
  EXPECT_EQ(sent("/api/v1/installs"), 1u);
  EXPECT_EQ(sent("/api/v1/decisions"), 2u);
  const auto log = portal_.log();
  EXPECT_EQ(log.front().header("Authorization"), "Bearer kw-old");
  EXPECT_EQ(log.back().header("Authorization"), "Bearer kw-new");
  // Registration must go out without credentials, so the refused key is not passed along.
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& r) {
    return r.path == "/api/v1/installs" && r.has_header("Authorization");
  }));
  // The new key stays saved although it was refused as well.
  EXPECT_EQ(load_install_key(portal_.url()), "kw-new");
  // The exact bytes matter here: the server is stored without its trailing slash, next to the key
  // it belongs to.
  EXPECT_EQ(read_file_bytes(install_key_path().value()).value(),
            R"({"server":")" + portal_.url() + R"(","key":"kw-new"})");
  EXPECT_EQ(backoff_left(), 600u);
  // The file holds a credential, so the owner may read and write it and nobody else gets access.
  const auto mode = std::filesystem::status(install_key_path().value()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(KwelClientTest, ConcurrentFirstQuestionsRegisterOnce) {
  ASSERT_TRUE(
      save_install_key("https://other.example", "kw-other").ok());  // another server: unused
  // The 150 ms delay keeps the registration open long enough for the second thread to arrive while
  // the first is still waiting.
  portal_.script("POST /api/v1/installs",
                 FakeAnswer(200, R"({"installKey":"kw-one"})", std::chrono::milliseconds(150)));
  portal_.script("POST /api/v1/decisions", FakeAnswer(200, kGood));
  // Each thread writes its own slot, and both are joined before the slots are read, so no lock is
  // needed.
  std::vector<std::string> outcomes(2);
  std::thread a([&] { outcomes[0] = text_of(ask(1)); });
  std::thread b([&] { outcomes[1] = text_of(ask(2)); });
  a.join();
  b.join();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"decision", "decision"}));
  EXPECT_EQ(sent("/api/v1/installs"), 1u);
  EXPECT_EQ(load_install_key(portal_.url()), "kw-one");
}

TEST_F(KwelClientTest, LocalRefusalsSendNothing) {
  sign_in();
  // The refusals are tried one at a time, each step clearing the previous cause. All use the same
  // empty log, which is checked at the end.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.kwel_notice_seen = false;
                return true;
              }).ok());
  EXPECT_EQ(text_of(ask(1)), "notice_pending");
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.kwel_notice_seen = true;
                c.background_analysis = BackgroundAnalysis::agent;
                return true;
              }).ok());
  EXPECT_EQ(text_of(ask(1)), "kwel_off");
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.background_analysis = BackgroundAnalysis::kwel;
                return true;
              }).ok());
  // Blank text fails the input check before a request is made.
  EXPECT_EQ(text_of(request_kwel_decision(app_->context(), *state_, "sentence_kind",
                                          json::Value{{"text", " "}}, std::nullopt)),
            "invalid_input");
  // Signed in under an unknown profile: no usable service, nothing sent.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.backend_profile = "other";
                return true;
              }).ok());
  EXPECT_EQ(text_of(ask(2)), "no_portal");
  EXPECT_TRUE(portal_.log().empty());
}

TEST_F(KwelClientTest, StatusIsReusedAndSigningInClearsBackOff) {
  sign_in();
  // A failed status request starts the same 180-second back-off as a failed decision.
  portal_.script("GET /api/v1/decisions", FakeAnswer(503, ""));
  KwelStatus s = kwel_status(app_->context(), *state_);
  EXPECT_EQ(s.reason, "kwel_unavailable");
  EXPECT_EQ(backoff_left(), 180u);
  portal_.script("GET /api/v1/decisions",
                 FakeAnswer(200, R"({"enabled":true,"region":"eu","dailyLimit":2000})"));
  EXPECT_EQ(kwel_status(app_->context(), *state_).reason, "kwel_unavailable");  // held back
  // Swapping the token for an install key changes who is asking. The back-off was earned under the
  // token, so it no longer holds the next request.
  ASSERT_TRUE(delete_token_file().ok());
  ASSERT_TRUE(save_install_key(portal_.url(), "kw-key").ok());
  s = kwel_status(app_->context(), *state_);  // the situation changed: fetch at once
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.region, "eu");
  EXPECT_EQ(s.daily_limit, 2000u);
  EXPECT_FALSE(s.notice);
  // Members without a value, such as the reason and today's use, are left out rather than written
  // as null.
  EXPECT_EQ(
      json::write_compact(s).value(),
      R"({"enabled":true,"mode":"kwel","region":"eu","dailyLimit":2000,"notice":false,"noticeShown":true})");
  const std::size_t before = portal_.log().size();
  // At 299 seconds after the fetch the status is still answered from memory.
  advance(299);
  EXPECT_TRUE(kwel_status(app_->context(), *state_).enabled);
  EXPECT_EQ(portal_.log().size(), before);
}

TEST_F(KwelClientTest, BackgroundAnalysisSetting) {
  const std::filesystem::path file = config_home() / "io.mervoline.desktop" / "config.json";
  // Keeps the exact bytes, to show that a refused mode does not rewrite the file.
  const std::string before = read_file_bytes(file).value();
  const Status refused = set_background_analysis(app_->context(), *state_, "Kwel");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Nieznany tryb analizy w tle");
  EXPECT_EQ(read_file_bytes(file).value(), before);
  // Starts from "off" with the notice unseen, so the checks below can only pass through the call
  // under test.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.kwel_notice_seen = false;
                c.background_analysis = BackgroundAnalysis::off;
                return true;
              }).ok());
  // Blanks around the mode are trimmed, though its case must match. Choosing Kwel also marks the
  // notice as shown and seen.
  ASSERT_TRUE(set_background_analysis(app_->context(), *state_, " kwel ").ok());
  const AppConfig config = load_config();
  EXPECT_EQ(config.background_analysis, BackgroundAnalysis::kwel);
  EXPECT_TRUE(config.kwel_notice_seen);
  EXPECT_TRUE(config.kwel_notice_shown);
  // One event in total: the refused call raised none.
  EXPECT_EQ(events_.count(events::kBackgroundChanged.name), 1u);
}

TEST_F(KwelClientTest, BlockingDecisionNeverWaitsOnThePool) {
  sign_in();
  portal_.script("POST /api/v1/decisions", FakeAnswer(200, kGood));
  const json::Value input{{"text", "x"}};
  // Asked from a pool task, the call comes back empty and sends nothing. Waiting there could tie
  // up the very thread that the work needs.
  Result<bool> on_pool = run_blocking(app_->context().pool, [&] {
    return kwel_decide_blocking(app_->context(), *state_, "sentence_kind", input, std::nullopt)
        .has_value();
  });
  ASSERT_TRUE(on_pool.ok());
  EXPECT_FALSE(on_pool.value());
  EXPECT_TRUE(portal_.log().empty());
  // From a thread of its own (the digest's worker) it asks.
  std::optional<KwelDecision> answer;
  std::thread worker([&] {
    answer = kwel_decide_blocking(app_->context(), *state_, "sentence_kind", input, std::nullopt);
  });
  // The worker writes the answer by reference, so it has to be joined before the value is read.
  worker.join();
  EXPECT_TRUE(answer.has_value());
}

}  // namespace
}  // namespace mvl
