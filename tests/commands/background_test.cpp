/*
 * Checks the background_overview command by building an App on a clock that stands still and
 * reading back the JSON it answers. The fixture pins the time zone to Warsaw, a test writes
 * folders, digest state and settings, and overview() then calls the command and keeps both the
 * parsed value and the raw text. Parsed values serve for single fields, raw text for key order.
 * The zone and the clock must be set before the App is made, and the App must go before the zone
 * is put back.
 */
#include "commands/curation/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "curation/state_files.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Time moves only when a test stores a new value in now. sleep_until returns true at once, so code
// waiting on this clock is not held up.
class FixedClock final : public Clock {
 public:
  std::optional<std::uint64_t> unix_secs() const override { return now.load(); }
  Duration elapsed() const override { return Duration{0}; }
  bool sleep_until(Duration, const StopSignal&) override { return true; }
  // Atomic, so a test can set it while another thread of the app reads it.
  std::atomic<std::uint64_t> now{0};
};

// 2026-12-19 12:00:00 UTC, 13:00 in Warsaw (CET, UTC+1).
constexpr std::uint64_t kNoon = 1797681600;
// 13:00 in Warsaw plus five hours is 18:00 local time, or 17:00 UTC.
constexpr std::uint64_t kSixPmWarsaw = kNoon + 5 * 3600;

class BackgroundOverviewTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Copied into a string before setenv, because the pointer from getenv need not stay valid once
    // the variable changes.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    clock_.now = kNoon;
    AppOptions options;
    options.front_end = &events_;
    options.clock = &clock_;
    app_ = std::make_unique<App>(std::move(options));
  }
  void TearDown() override {
    // The App was given pointers to clock_ and events_, so it is destroyed while both still exist
    // and before the zone changes under it.
    app_.reset();
    if (saved_tz_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_tz_.c_str(), 1);
    }
    tzset();
    TempDirTest::TearDown();
  }

  // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with the
  // failure recorded.
  void configure(const std::function<void(AppConfig&)>& change) {
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  change(c);
                  return true;
                }).ok());
  }

  // Uses EXPECT_TRUE because a gtest ASSERT cannot be used in a function that returns a value. An
  // answer that does not parse comes back as a null value, and raw_ still holds its text.
  json::Value overview() {
    const Answer answer = call_command(app_->commands(), app_->context(), "background_overview",
                                       json::Value::object());
    EXPECT_TRUE(answer.ok) << answer.json;
    raw_ = answer.json;
    Result<json::Value> v = json::parse(answer.json);
    return v.ok() ? v.value() : json::Value();
  }

  FixedClock clock_;
  EventRecorder events_;
  std::unique_ptr<App> app_;
  std::string saved_tz_;
  std::string raw_;  // the last answer as sent, keys in wire order
};

TEST_F(BackgroundOverviewTest, DailyScheduleAndProjectRows) {
  fs::create_directories(workspace());
  test::write_file(workspace() / "Alfa/_project.md", "---\ntitle: Alfa\ncuration: on\n---\n");
  test::make_project(workspace(), "Beta");
  ASSERT_TRUE(save_digest_last(workspace(), {{"Alfa", kNoon - 86400}}).ok());
  ASSERT_TRUE(save_digest_nothing(workspace(), {{"Alfa", kNoon - 86400}}).ok());
  fs::create_directories(home() / ".claude/projects");
  configure([&](AppConfig& c) {
    c.workspace_root = workspace();
    c.digest_interval_hours = 24;
    c.curation_digest = true;
  });

  const json::Value v = overview();
  // With a 24 hour interval the next run is tied to 18:00 local time. Counting 24 hours from the
  // last digest, noon yesterday, would give noon today instead.
  EXPECT_EQ(v["next_digest_secs"], kSixPmWarsaw);
  EXPECT_EQ(v["digest_hour"], 18);
  EXPECT_TRUE(v["digest_every_hours"].is_null());
  const json::Value& status = v["status"];
  EXPECT_EQ(status["last_digest_secs"], kNoon - 86400);
  EXPECT_EQ(status["live_projects"], 2);
  EXPECT_EQ(status["curated_projects"], 1);
  EXPECT_EQ(status["digest_enabled"], true);
  EXPECT_EQ(status["scan_enabled"], true);
  EXPECT_EQ(status["digest_nothing"], true);
  EXPECT_EQ(status["digest_running"], false);
  ASSERT_EQ(v["projects"].size(), 2u);
  // Compared as text, since the parsed value would not show a change in the order of the keys.
  EXPECT_NE(raw_.find("{\"name\":\"Alfa\",\"path\":\"" + (workspace() / "Alfa").string() +
                      "\",\"curation\":true,\"last_digest_secs\":" + std::to_string(kNoon - 86400) +
                      ",\"failed\":null,\"retry_secs\":0,\"nothing\":true}"),
            std::string::npos)
      << raw_;
  // Only the .claude folder was created, so the other source is still listed but with found false.
  // Paths under the home folder are shown with a tilde.
  EXPECT_NE(raw_.find("\"sources\":[{\"name\":\"Claude "
                      "Code\",\"path\":\"~/.claude/projects\",\"found\":true,\"supported\":true},"
                      "{\"name\":\"Codex\",\"path\":\"~/.codex/"
                      "sessions\",\"found\":false,\"supported\":true}]"),
            std::string::npos)
      << raw_;
  // Position 0 means the answer begins with this text, so status is the first key.
  EXPECT_EQ(raw_.find("{\"status\":{\"last_scan_secs\":"), 0u) << raw_;
  EXPECT_NE(raw_.find("\"digest_hour\":18,\"digest_every_hours\":null,\"projects\":["),
            std::string::npos);
}

TEST_F(BackgroundOverviewTest, OtherIntervalIsReported) {
  fs::create_directories(workspace());
  ASSERT_TRUE(save_digest_last(workspace(), {{"Alfa", kNoon - 3600}}).ok());
  configure([&](AppConfig& c) {
    c.workspace_root = workspace();
    c.digest_interval_hours = 3;
  });
  const json::Value v = overview();
  EXPECT_EQ(v["digest_every_hours"], 3);
  // The last digest was at 11:00 UTC; three hours later is 14:00, two hours after kNoon. Intervals
  // other than a day count from the last run, not from 18:00.
  EXPECT_EQ(v["next_digest_secs"], kNoon + 2 * 3600);
}

TEST_F(BackgroundOverviewTest, WithoutWorkspaceStillListsSources) {
  fs::create_directories(home() / ".codex/sessions");
  configure([&](AppConfig& c) {
    // Both settings are on, yet the switches must read false because the workspace folder does not
    // exist. The sources and the next digest time do not depend on it.
    c.workspace_root = dir() / "missing";
    c.curation_digest = true;
    c.friction_log = true;
  });
  const json::Value v = overview();
  EXPECT_EQ(v["status"]["digest_enabled"], false);
  EXPECT_EQ(v["status"]["scan_enabled"], false);
  EXPECT_EQ(v["status"]["live_projects"], 0);
  EXPECT_TRUE(v["projects"].empty());
  ASSERT_EQ(v["sources"].size(), 2u);
  EXPECT_EQ(v["sources"][1]["found"], true);
  EXPECT_EQ(v["next_digest_secs"], kSixPmWarsaw);
}

// Sessions are scanned for the digest or for the friction log: the switch
// is on with either setting and off only with neither.
TEST_F(BackgroundOverviewTest, ScanSwitchFollowsEitherSetting) {
  fs::create_directories(workspace());
  const struct {
    bool digest, friction, scan;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  for (const auto& c : cases) {
    // The settings persist from one round to the next, so both switches are written in each round,
    // including the false ones.
    configure([&](AppConfig& config) {
      config.workspace_root = workspace();
      config.curation_digest = c.digest;
      config.friction_log = c.friction;
    });
    const json::Value v = overview();
    EXPECT_EQ(v["status"]["digest_enabled"], c.digest) << c.digest << c.friction;
    EXPECT_EQ(v["status"]["scan_enabled"], c.scan) << c.digest << c.friction;
  }
}

}  // namespace
}  // namespace mvl
