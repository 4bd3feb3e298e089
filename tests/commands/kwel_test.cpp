// The judgement service commands through the dispatcher.

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "workspace/config.h"

namespace mvl::test {
namespace {

// Adds nothing to the shared fixture; the name of its own only groups these tests under one suite.
class KwelCommandsTest : public ShellTest {};

TEST_F(KwelCommandsTest, OffAndSettingsTravelAsTheFrontEndSeesThem) {
  // The stored mode is agent, so the judgement call below has to fail with kwel_off, and the
  // status has to give the same code as its reason.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.background_analysis = BackgroundAnalysis::agent;
                return true;
              }).ok());
  Answer off = call("kwel_decide", R"({"kind":"sentence_kind","input":{"text":"a"}})");
  ASSERT_FALSE(off.ok);
  EXPECT_EQ(off.error_text(), "kwel_off");
  // The whole object is compared, so a field added to or dropped from the status fails here too.
  EXPECT_EQ(
      value_of(call("kwel_status")),
      json::parse(
          R"({"enabled":false,"mode":"agent","reason":"kwel_off","region":"us","notice":false,"noticeShown":false})")
          .value());
  // Mode names are matched with their case: the status spells it kwel, and Kwel is refused.
  Answer refused = call("set_background_analysis", R"({"mode":"Kwel"})");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_text(), "Nieznany tryb analizy w tle");
  // Spaces around the name are cut before the match, so this stores off.
  ASSERT_TRUE(call("set_background_analysis", R"({"mode":" off "})").ok);
  EXPECT_EQ(load_config().background_analysis, BackgroundAnalysis::off);
  ASSERT_TRUE(call("dismiss_kwel_notice").ok);
  EXPECT_TRUE(load_config().kwel_notice_seen);
  // A headless program has no visible window: nothing is stored.
  EXPECT_EQ(value_of(call("mark_kwel_notice_shown")), json::Value(false));
  EXPECT_FALSE(load_config().kwel_notice_shown);
}

TEST_F(KwelCommandsTest, NoticePendingStatus) {
  ASSERT_TRUE(update_config([](AppConfig& c) {
                // With no mode stored, the status names kwel as the mode but keeps it disabled,
                // with the notice still to be answered.
                c.background_analysis = std::nullopt;
                c.curation_digest = true;
                return true;
              }).ok());
  EXPECT_EQ(
      value_of(call("kwel_status")),
      json::parse(
          R"({"enabled":false,"mode":"kwel","reason":"notice_pending","region":"us","notice":true,"noticeShown":false})")
          .value());
}

}  // namespace
}  // namespace mvl::test
