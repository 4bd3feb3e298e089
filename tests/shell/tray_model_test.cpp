/*
 * Checks the tray's model, which turns a background status, a moment and a locale into menu texts
 * without drawing anything. Most tests start from workspace_status(), change one field after
 * another and compare whole sentences, so they fix both the wording and which condition wins when
 * several hold. The later ones use temporary folders to check the vault link and the choice
 * between plain menu texts and status lines. Moments are passed in as seconds, so no result here
 * depends on the real clock.
 */
#include "shell/tray_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "support/temp_env.h"

using namespace mvl;

namespace {

// Copies the ids in menu order, so a list can be compared in one check. Separators are kept and
// show up as empty strings.
std::vector<std::string> ids(std::span<const TrayEntry> entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.id);
  return out;
}

// The common starting point: both switches on, three live projects, the rest at its defaults.
// Several expected texts rest on those defaults, such as a last scan of 0, which reads as no scan
// yet.
BackgroundStatus workspace_status() {
  BackgroundStatus s;
  s.scan_enabled = true;
  s.digest_enabled = true;
  s.live_projects = 3;
  return s;
}

}  // namespace

TEST(TrayModel, MenuHoldsTwelveEntriesAndStatusLinesStayDisabled) {
  EXPECT_EQ(ids(tray_menu_entries()),
            (std::vector<std::string>{"st_scan", "st_curation", "st_analysis", "st_projects",
                                      "st_pending", "", "open_app", "open_today", "open_inbox",
                                      "scan_now", "", "quit"}));
  for (const auto& e : tray_menu_entries()) {
    // An entry can be clicked unless it is a separator or its id begins with "st_". A new status
    // line therefore needs that prefix, and a new command must not have it.
    EXPECT_EQ(e.enabled, !e.separator() && !e.id.starts_with("st_")) << e.id;
  }
  EXPECT_EQ(ids(tray_account_items()),
            (std::vector<std::string>{"sync_now", "settings", "open_folder", "open_obsidian"}));
  // The text the menu is built with is the same one a refresh gives while no scan has run, so the
  // first refresh doesn't make this line jump.
  EXPECT_EQ(translate("en", tray_menu_entries()[0].text_key), "Sessions: first review in a moment");
}

TEST(TrayModel, EveryRefreshedItemGetsItsText) {
  const TrayTexts t = tray_status_lines(workspace_status(), 1000, "en");
  for (auto id : tray_refreshed_item_ids()) {
    ASSERT_TRUE(tray_item_text(t, id).has_value()) << id;
    EXPECT_FALSE(tray_item_text(t, id)->empty()) << id;
  }
  // Ids outside the refreshed set give no text at all instead of an empty one. "sync_now" belongs
  // to the account items, and "" is the id of a separator.
  EXPECT_FALSE(tray_item_text(t, "sync_now").has_value());
  EXPECT_FALSE(tray_item_text(t, "").has_value());
}

TEST(TrayModel, WithoutWorkspaceTheTooltipIsTheProductName) {
  const TrayTexts t = tray_menu_texts("en");
  EXPECT_EQ(t.scan, "Choose a workspace folder in the app");
  EXPECT_EQ(t.projects, "Projects: no workspace folder");
  EXPECT_EQ(t.pending, "Nothing waits for your decision");
  EXPECT_EQ(t.tooltip, "Mervoline");
  EXPECT_EQ(t.title, std::nullopt);
  EXPECT_EQ(t.open_today, "Open Today");
  EXPECT_EQ(t.quit, "Quit Mervoline");
  EXPECT_EQ(tray_menu_texts("pl").tooltip, "Mervoline");
}

TEST(TrayModel, RelativeTimeBoundaries) {
  struct Case {
    std::uint64_t secs;
    const char* text;
  };
  // The pairs sit on both sides of each change of unit: 59 and 60, 3599 and 3600, 86399 and 86400,
  // 172799 and 172800. Units are rounded down, so 90 s is 1 minute and 86399 s is 23 hours.
  const Case cases[] = {{0, "just now"},        {59, "just now"},       {60, "1 min ago"},
                        {90, "1 min ago"},      {3599, "59 min ago"},   {3600, "1 h ago"},
                        {86399, "23 h ago"},    {86400, "yesterday"},   {172799, "yesterday"},
                        {172800, "2 days ago"}, {864000, "10 days ago"}};
  for (const auto& c : cases) EXPECT_EQ(relative_time_text(c.secs, "en"), c.text) << c.secs;
  // Compared with the translation itself, so this checks the chosen key and the count of 5, not
  // the Polish wording.
  EXPECT_EQ(relative_time_text(5 * 86400, "pl"), translate("pl", "time.daysAgo", {{"n", 5}}));
}

// From a week on a moment reads as its day, in the views' date format; the
// moments are at noon UTC, the same day in every time zone the tests meet.
TEST(TrayModel, PastMomentReadsAsItsDayFromAWeekOn) {
  constexpr std::uint64_t kNow = 1798459200;  // 2026-12-28
  struct Case {
    std::uint64_t then;
    const char* en;
    const char* pl;
  };
  // Six days still read as an age, while 7 * 86400 = 604800 s before kNow is the first moment
  // shown as a date. The year appears only when it differs from that of kNow, as the two 12
  // November rows show. A moment after kNow reads as just now and must not wrap round in the
  // unsigned subtraction.
  const Case cases[] = {
      {kNow - 120, "2 min ago", "2 min temu"},
      {kNow - 2 * 86400, "2 days ago", "2 dni temu"},
      {kNow - 6 * 86400, "6 days ago", "6 dni temu"},
      {1797854400, "21 Dec", "21.12"},            // 7 days: a week
      {1794484800, "12 Nov", "12.11"},            // the same year
      {1762948800, "12 Nov 2025", "12.11.2025"},  // a year before: 410 days
      {kNow + 60, "just now", "przed chwilą"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(past_moment_text(c.then, kNow, "en"), c.en) << c.then;
    EXPECT_EQ(past_moment_text(c.then, kNow, "pl"), c.pl) << c.then;
  }
  BackgroundStatus s = workspace_status();
  // The scan line must use the same date form as past_moment_text, so an old scan is not shown as
  // hundreds of days ago.
  s.last_scan_secs = 1762948800;
  EXPECT_EQ(tray_status_lines(s, kNow, "en").scan, "Sessions checked 12 Nov 2025");
  EXPECT_EQ(tray_status_lines(s, kNow, "pl").scan, "Sesje sprawdzone 12.11.2025");
}

TEST(TrayModel, ScanAndCurationLines) {
  BackgroundStatus s = workspace_status();
  // A last scan of 0 means none has run. Taken as a moment it would be 1000 s back and read as 16
  // minutes ago.
  EXPECT_EQ(tray_status_lines(s, 1000, "en").scan, "Sessions: first review in a moment");
  s.last_scan_secs = 1000 - 120;
  EXPECT_EQ(tray_status_lines(s, 1000, "en").scan, "Sessions checked 2 min ago");
  // A scan time after now counts as just now.
  s.last_scan_secs = 5000;
  EXPECT_EQ(tray_status_lines(s, 1000, "en").scan, "Sessions checked just now");
  // The stored scan time of 5000 is still there; the switch outranks it.
  s.scan_enabled = false;
  EXPECT_EQ(tray_status_lines(s, 1000, "en").scan, "Session review off");

  // From here on each step adds a condition that beats the ones before it, and the earlier fields
  // mostly stay set. The order of the steps is thus the order of precedence, and moving one would
  // test something else.
  s = workspace_status();
  EXPECT_EQ(tray_status_lines(s, 1000, "en").curation,
            "Knowledge curation off — turn it on in a project");
  s.live_projects = 0;
  EXPECT_EQ(tray_status_lines(s, 1000, "en").curation, "Knowledge curation: no projects");
  // live_projects is still 0 here, so the count of curated projects is looked at before the lack
  // of live ones.
  s.curated_projects = 2;
  EXPECT_EQ(tray_status_lines(s, 1000, "en").curation, "Knowledge curation: 2 projects");
  // This gives 2800; seen from 10000 it is 7200 s back, hence 2 h.
  s.last_digest_secs = 10000 - 7200;
  s.curated_projects = 1;
  EXPECT_EQ(tray_status_lines(s, 10000, "en").curation,
            "Knowledge curation: 1 project · summary 2 h ago");
  // The summary time stays set, but the outcome of the last pass takes its place in the line.
  s.digest_nothing = true;
  EXPECT_EQ(tray_status_lines(s, 10000, "en").curation,
            "Knowledge curation: 1 project · nothing worth summarising");
  // digest_nothing is still true, so a failure outranks an empty result.
  s.digest_failed = 1;
  EXPECT_EQ(tray_status_lines(s, 10000, "en").curation,
            "Knowledge curation: 1 project · summary failed, will retry later");
  s.digest_enabled = false;
  EXPECT_EQ(tray_status_lines(s, 10000, "en").curation, "Knowledge curation off in settings");
  // A running pass wins even with the digest switched off.
  s.digest_running = true;
  EXPECT_EQ(tray_status_lines(s, 10000, "en").curation,
            "Knowledge curation: summarising sessions now…");
}

TEST(TrayModel, AnalysisLine) {
  struct Case {
    BackgroundAnalysis mode;
    bool usable;
    bool running;
    std::uint64_t curated;
    bool digest;
    const char* key;
  };
  // The rows fix the precedence. Kwel while usable and the off mode both win over a running pass.
  // A running pass then wins over the agent and over Kwel when it is not usable, even with the
  // digest off and no curated project. With nothing running, the agent is named when projects are
  // curated and the digest is on, and an unusable Kwel reads as off.
  const Case cases[] = {
      {BackgroundAnalysis::kwel, true, true, 1, true, "bg.labelKwel"},
      {BackgroundAnalysis::off, false, true, 1, true, "bg.labelOff"},
      {BackgroundAnalysis::kwel, false, true, 0, false, "bg.labelRunning"},
      {BackgroundAnalysis::agent, true, true, 0, false, "bg.labelRunning"},
      {BackgroundAnalysis::agent, false, false, 2, true, "bg.labelAgent"},
      {BackgroundAnalysis::kwel, false, false, 2, false, "bg.labelOff"},
      {BackgroundAnalysis::kwel, false, false, 0, true, "bg.labelOff"},
  };
  for (const auto& c : cases) {
    BackgroundStatus s = workspace_status();
    s.mode = c.mode;
    s.kwel_usable = c.usable;
    s.digest_running = c.running;
    s.curated_projects = c.curated;
    s.digest_enabled = c.digest;
    EXPECT_EQ(tray_status_lines(s, 0, "en").analysis, translate("en", c.key)) << c.key;
  }
}

TEST(TrayModel, ProjectsPendingTooltipAndCounts) {
  BackgroundStatus s = workspace_status();
  TrayTexts t = tray_status_lines(s, 0, "en");
  EXPECT_EQ(t.projects, "Projects: 3 · nothing urgent");
  EXPECT_EQ(t.pending, "Nothing waits for your decision");
  EXPECT_EQ(t.tooltip, "Mervoline · curating knowledge in the background");
  EXPECT_EQ(t.title, std::nullopt);
  EXPECT_EQ(t.open_today, "Open Today");
  EXPECT_EQ(t.open_inbox, "Open Inbox");

  // The two numbers go to different places: 4 to the projects line and the Today entry, 2 to the
  // pending line, the tooltip, the title and the Inbox entry.
  s.today_items = 4;
  s.work = 2;
  t = tray_status_lines(s, 0, "en");
  EXPECT_EQ(t.projects, "Projects: 3 · now 4 items");
  EXPECT_EQ(t.pending, "To review: 2");
  EXPECT_EQ(t.tooltip, "Mervoline · curating knowledge in the background · 2 to review");
  EXPECT_EQ(t.title, "2");
  EXPECT_EQ(t.open_today, "Open Today (4)");
  EXPECT_EQ(t.open_inbox, "Open Inbox (2)");

  // The overdue item is named beside the 4 items and not added to them: the text stays at 4, with
  // 1 overdue. Likewise the open fact doesn't raise the 2 to review.
  s.overdue_items = 1;
  s.facts_open = 1;
  s.digest_running = true;
  t = tray_status_lines(s, 0, "en");
  EXPECT_EQ(t.projects, "Projects: 3 · now 4 items, 1 overdue");
  EXPECT_EQ(t.pending, "To review: 2 · from sessions: 1 fact");
  // A running pass replaces the whole tail of the tooltip, so the count of 2 to review is gone
  // while it lasts.
  EXPECT_EQ(t.tooltip, "Mervoline · summarising sessions now…");

  // Without review work the fact moves from the end of the line to its start and gets a wording of
  // its own. Without live projects the 4 items and the overdue one are no longer shown, though
  // both fields are still set.
  s.work = 0;
  s.live_projects = 0;
  t = tray_status_lines(s, 0, "en");
  EXPECT_EQ(t.pending, "From sessions: 1 fact to share");
  EXPECT_EQ(t.projects, "Projects: none yet");
}

TEST(TrayModel, SameInputsGiveEqualTexts) {
  EXPECT_EQ(tray_status_lines(workspace_status(), 50, "pl"),
            tray_status_lines(workspace_status(), 50, "pl"));
  // Status and moment are equal here, so the locale alone must make the texts differ.
  EXPECT_NE(tray_status_lines(workspace_status(), 50, "pl"),
            tray_status_lines(workspace_status(), 50, "en"));
}

TEST(TrayModel, FlaggedNamesKeepOrderAndSkipZero) {
  // The order comes from the first list, so "b" stays ahead of "a" whatever their counts are. "c"
  // drops out for its count of zero and "d" for having no count.
  EXPECT_EQ(flagged_names({"b", "a", "c", "d"}, {{"a", 5}, {"b", 7}, {"c", 0}}),
            (std::vector<std::string>{"b", "a"}));
}

TEST(TrayModel, BackgroundStatusJsonKeepsKeyOrder) {
  BackgroundStatus s = workspace_status();
  // The mode is set here, yet the expected text has no key for it, nor for kwel_usable: both steer
  // the tray texts but are not written out. The whole string is compared, so an added, renamed or
  // moved key fails the test.
  s.mode = BackgroundAnalysis::off;
  EXPECT_EQ(json::write_compact(s).value(),
            "{\"last_scan_secs\":0,\"last_digest_secs\":0,\"live_projects\":3,"
            "\"curated_projects\":0,\"digest_enabled\":true,\"scan_enabled\":true,\"work\":0,"
            "\"facts_open\":0,\"digest_failed\":0,\"digest_running\":false,"
            "\"digest_nothing\":false,\"today_items\":0,\"overdue_items\":0}");
}

namespace {
class ObsidianVault : public mvl::test::TempDirTest {};
}  // namespace

TEST_F(ObsidianVault, FirstListedVaultWithBlanksEncoded) {
  namespace fs = std::filesystem;
  const fs::path sync = dir() / "sync";
  // The folder has not been created yet, and a listing that fails gives no link instead of an
  // error.
  EXPECT_EQ(obsidian_vault_url(sync), std::nullopt);  // cannot be listed
  fs::create_directories(sync / "plain");
  mvl::test::write_file(sync / "notes.md", "x");
  // Neither a folder without ".obsidian" inside nor a file lying directly in the sync folder
  // counts as a vault.
  EXPECT_EQ(obsidian_vault_url(sync), std::nullopt);

  // A ".obsidian" file counts like the folder; "&" and "ą" stay as they are.
  fs::create_directories(sync / "Team A/.obsidian");
  mvl::test::write_file(sync / "B&ą b/.obsidian", "");
  std::vector<std::string> expected;
  // The order of a directory listing is unspecified, so the expected link can't be written down
  // beforehand. The test lists the same unchanged folder itself and takes whichever of the two
  // vaults comes first.
  for (const auto& entry : fs::directory_iterator(sync)) {
    const std::string name = entry.path().filename().string();
    if (name == "Team A") expected.push_back("obsidian://open?vault=Team%20A");
    if (name == "B&ą b") expected.push_back("obsidian://open?vault=B&ą%20b");
  }
  // Both vaults have to turn up in the listing; this also keeps front() below from being called on
  // an empty vector.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(obsidian_vault_url(sync), expected.front());
}

namespace {
class TrayRefresh : public mvl::test::TempDirTest {};
}  // namespace

TEST_F(TrayRefresh, WorkspaceDecidesBetweenMenuTextsAndStatusLines) {
  AppConfig config = default_app_config();
  config.ui_locale = "en";
  // A workspace folder that is configured but doesn't exist is treated like none at all.
  config.workspace_root = workspace() / "missing";
  EXPECT_EQ(tray_refresh_texts(config, basic_background_status(config), 0), tray_menu_texts("en"));

  config.workspace_root = workspace();
  mvl::test::write_file(workspace() / "alpha/_project.md", "---\nstatus: active\n---\n");
  mvl::test::write_file(workspace() / "beta/_project.md", "---\nstatus: planning\n---\n");
  mvl::test::write_file(workspace() / "old/_project.md", "---\nstatus: archived\n---\n");
  const BackgroundStatus status = basic_background_status(config);
  // Three projects are on disk, but the archived one is not live, so active and planning make 2.
  EXPECT_EQ(status.live_projects, 2u);
  const TrayTexts t = tray_refresh_texts(config, status, 0);
  EXPECT_EQ(t.projects, "Projects: 2 · nothing urgent");
  EXPECT_EQ(t.tooltip, "Mervoline · curating knowledge in the background");
}

TEST(TrayRefreshMode, UnsetAnalysisFollowsTheCurationDigest) {
  AppConfig config = default_app_config();
  // Only an unset mode is derived from the curation digest: off without it, Kwel with it. A mode
  // that is set, like the agent below, is taken as it is.
  config.background_analysis.reset();
  config.curation_digest = false;
  EXPECT_EQ(tray_analysis_mode(config), BackgroundAnalysis::off);
  // With the curation digest off the analysis line reads "off".
  BackgroundStatus s = basic_background_status(config);
  EXPECT_EQ(tray_status_lines(s, 0, "en").analysis, "Background analysis off");
  config.curation_digest = true;
  EXPECT_EQ(tray_analysis_mode(config), BackgroundAnalysis::kwel);
  config.background_analysis = BackgroundAnalysis::agent;
  EXPECT_EQ(tray_analysis_mode(config), BackgroundAnalysis::agent);
}
