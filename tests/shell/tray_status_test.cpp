// The status one tray refresh reads: inbox work and the judgement service.
#include <gtest/gtest.h>

#include "kwel/client.h"
#include "shell/tray_status.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

// Checks the status that one tray refresh gathers from a running application: whether the
// judgement service is usable, and how much inbox work waits. The tests write the configuration
// and the service's stored record directly, then read the status back, so no answer from a real
// service is needed. Usability takes an enabled status, no back-off still running and a mode other
// than off.
class TrayStatus : public test::WorkspaceShellTest {
 protected:
  void set_mode(std::optional<BackgroundAnalysis> mode) {
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.background_analysis = mode;
                  c.ui_locale = "en";
                  return true;
                }).ok());
  }
  // The state as a usable status answer leaves it, plus `backoff_until`.
  void store_status(bool enabled, std::uint64_t backoff_until) {
    KwelState& state = *app().context().states.find<KwelState>();
    // What this call returns stays alive until the function ends, so it covers all the writes to
    // the record below.
    const auto held = kwel_state(state, app().context().config.load());
    // A fresh status replaces the old one on each call, so nothing from an earlier step of a test
    // carries over.
    state.record().status = KwelServiceStatus{};
    state.record().status->enabled = enabled;
    state.record().backoff_until = backoff_until;
  }
  std::string analysis_line() {
    const AppConfig config = app().context().config.load();
    return tray_refresh_texts(config, tray_background_status(app().context()), 0).analysis;
  }
};

TEST_F(TrayStatus, TheAnalysisLineNamesKwelOnlyWhileTheServiceIsUsable) {
  set_mode(BackgroundAnalysis::kwel);
  EXPECT_FALSE(tray_background_status(app().context()).kwel_usable);  // no status stored yet
  store_status(true, 0);
  EXPECT_TRUE(tray_background_status(app().context()).kwel_usable);
  EXPECT_EQ(analysis_line(), "Background analysis: Kwel");
  const std::uint64_t now = app().context().clock.unix_secs().value_or(0);
  // The service stays enabled, so the back-off ending 600 s from now is the one reason left for
  // the answer to turn false.
  store_status(true, now + 600);  // a back-off runs
  EXPECT_FALSE(tray_background_status(app().context()).kwel_usable);
  store_status(false, 0);
  EXPECT_FALSE(tray_background_status(app().context()).kwel_usable);
  // Enabled again and with the back-off cleared, the service would be usable; the mode set next is
  // what rules it out.
  store_status(true, 0);
  set_mode(BackgroundAnalysis::off);
  EXPECT_FALSE(tray_background_status(app().context()).kwel_usable);
  EXPECT_EQ(analysis_line(), "Background analysis off");
}

TEST_F(TrayStatus, PendingWorkComesFromTheInboxCounts) {
  // The count starts at 0, so the 1 below comes from the captured note alone. The note counts as
  // work and leaves the open facts at 0.
  EXPECT_EQ(tray_background_status(app().context()).work, 0u);
  ASSERT_TRUE(call("capture_note", R"({"text":"Ring the printer shop","url":null})").ok);
  const BackgroundStatus status = tray_background_status(app().context());
  EXPECT_EQ(status.work, 1u);
  EXPECT_EQ(status.facts_open, 0u);
}

}  // namespace
}  // namespace mvl
