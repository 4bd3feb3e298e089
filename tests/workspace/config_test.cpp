/*
 * Checks how the configuration record is read, repaired, saved and merged. The fixture points
 * XDG_CONFIG_HOME at a private folder, so load_config, save_config and update_config work on a
 * real file that the tests can also write or damage directly. The tests separate a missing file,
 * an unusable one and one with odd but accepted values, because each leads to a different record.
 * Others fix the saved bytes, the portal addresses that are accepted, updates from several
 * threads, and the forms and error texts of a record passed as a command argument.
 */
#include "workspace/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_env.h"
#include "workspace/portal_urls.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Gives the tests direct access to the file behind load_config and save_config, so that they can
// plant any text and look at the stored bytes.
class ConfigTest : public test::TempDirTest {
 protected:
  // This must be the same path that the configuration code derives from XDG_CONFIG_HOME; if the
  // two differed, planted texts would never be read.
  fs::path file() const { return config_home() / "io.mervoline.desktop" / "config.json"; }
  void write_config(std::string_view text) const { test::write_file(file(), text); }

  // The record expected when a file is present but cannot be used: the defaults, except that
  // background analysis is off. A missing file gives kwel instead, so a damaged setting never
  // turns the analysis on.
  AppConfig damaged_defaults() const {
    AppConfig expected = default_app_config();
    expected.background_analysis = BackgroundAnalysis::off;
    return expected;
  }
};

// The six required keys, to be completed by a case.
constexpr std::string_view kRequired =
    R"("dashboard_url": "https://crewvault.app", "sync_dir": "/data/sync",)"
    R"( "sync_interval_secs": 60, "autostart": false, "enabled_collection_ids": [3],)"
    R"( "setup_complete": true)";

// Completes the required keys to one JSON object. The extra text goes in unchecked, which lets a
// case add a wrong type, a second copy of a key or broken bytes.
std::string with_required(std::string_view extra) {
  std::string text = "{" + std::string(kRequired);
  if (!extra.empty()) text += ", " + std::string(extra);
  return text + "}";
}

// With no file the defaults apply in full, background analysis included. The folders follow from
// HOME, which the fixture sets for each test.
TEST_F(ConfigTest, MissingFileGivesDefaultsWithKwel) {
  const AppConfig config = load_config();
  EXPECT_EQ(config.dashboard_url, "https://crewvault.app");
  EXPECT_EQ(config.sync_dir, home() / "Documents" / "mervoline");
  EXPECT_EQ(config.workspace_root, home() / "Documents" / "mervoline-crewvault");
  EXPECT_EQ(config.sync_interval_secs, 300u);
  EXPECT_TRUE(config.autostart);
  EXPECT_TRUE(config.enabled_collection_ids.empty());
  EXPECT_FALSE(config.setup_complete);
  EXPECT_TRUE(config.memory_distill && config.friction_log && config.curation_digest);
  EXPECT_EQ(config.digest_interval_hours, 24u);
  EXPECT_FALSE(config.crew_sync_enabled || config.kwel_notice_seen || config.kwel_notice_shown);
  EXPECT_EQ(config.background_analysis, BackgroundAnalysis::kwel);
  EXPECT_FALSE(config.selected_team_id || config.backend_profile || config.ui_locale);
  EXPECT_EQ(config, default_app_config());
  EXPECT_FALSE(fs::exists(file())) << "a load never writes";
  EXPECT_EQ(knowledge_dir(config), config.workspace_root / ".mervoline" / "knowledge");
}

TEST_F(ConfigTest, InvalidFilesGiveDefaultsWithOff) {
  // One fault is enough to reject the whole file. Numbers must fit their field:
  // 18446744073709551616 is 2^64, one above the unsigned 64-bit range, 9223372036854775808 is
  // 2^63, one above the signed one, and 4294967296 is 2^32, one above the range of a collection
  // id. A whole number written as 24.0 is refused as well, and so is null for a key that has a
  // default.
  const std::string cases[] = {
      "{}",
      "",
      "   ",
      "[]",
      "\"config\"",
      R"({"dashboard_url": "https://crewvault.app", "sync_dir": "/s", "sync_interval_secs": 1,)"
      R"( "autostart": true, "enabled_collection_ids": []})",  // no setup_complete
      with_required(R"("memory_distill": null)"),
      with_required(R"("workspace_root": null)"),
      with_required(R"("digest_interval_hours": -1)"),
      with_required(R"("digest_interval_hours": 24.0)"),
      with_required(R"("digest_interval_hours": 18446744073709551616)"),
      with_required(R"("selected_team_id": 9223372036854775808)"),
      with_required(R"("backend_profile": 5)"),
      with_required(R"("autostart": true)"),  // a key given twice
      with_required("") + " {}",              // text after the object
      with_required("") + "x",
      R"({"dashboard_url": "https://crewvault.app", "sync_dir": "/s", "sync_interval_secs": -300,)"
      R"( "autostart": true, "enabled_collection_ids": [], "setup_complete": true})",
      R"({"dashboard_url": "https://crewvault.app", "sync_dir": "/s", "sync_interval_secs": 300,)"
      R"( "autostart": true, "enabled_collection_ids": [4294967296], "setup_complete": true})",
      R"({"dashboard_url": null, "sync_dir": "/s", "sync_interval_secs": 300,)"
      R"( "autostart": true, "enabled_collection_ids": [], "setup_complete": true})",
      with_required("\"ui_locale\": \"pl\xff\""),  // not UTF-8
      with_required("").substr(0, 40),             // cut short
  };
  for (const std::string& text : cases) {
    write_config(text);
    // The comparison covers the whole record, so the valid keys beside the fault must be dropped
    // too: a sync_dir of "/data/sync" may not survive.
    EXPECT_EQ(load_config(), damaged_defaults()) << text;
  }
}

TEST_F(ConfigTest, UnreadableFileGivesDefaultsWithOff) {
  // Opening succeeds or fails differently for a folder than for a missing file, but the outcome
  // must be that of a damaged file, not of a first start.
  fs::create_directories(file());  // a folder where the file belongs
  EXPECT_EQ(load_config(), damaged_defaults());
}

TEST_F(ConfigTest, RequiredKeysOnlyTakeDefaultsForTheRest) {
  // The unknown key carries nested values on purpose: it has to be skipped whole without making
  // the file invalid.
  write_config(with_required(R"("an_unknown_key": {"nested": [1, {"x": null}]})"));
  const AppConfig config = load_config();
  EXPECT_EQ(config.sync_dir, "/data/sync");
  EXPECT_EQ(config.sync_interval_secs, 60u);
  EXPECT_FALSE(config.autostart);
  EXPECT_EQ(config.enabled_collection_ids, std::vector<std::uint32_t>{3});
  EXPECT_TRUE(config.setup_complete);
  EXPECT_EQ(config.workspace_root, default_workspace_root());
  EXPECT_TRUE(config.memory_distill && config.friction_log && config.curation_digest);
  EXPECT_EQ(config.digest_interval_hours, 24u);
  EXPECT_EQ(config.background_analysis, BackgroundAnalysis::kwel);
  EXPECT_FALSE(config.selected_team_id || config.backend_profile || config.ui_locale);
}

TEST_F(ConfigTest, ValuesThatLoad) {
  struct Case {
    std::string extra;
    // Looks at the loaded record and is true when the extra keys had the expected effect.
    std::function<bool(const AppConfig&)> holds;
  };
  using BA = BackgroundAnalysis;
  // An absent or null background_analysis follows curation_digest: false gives off, otherwise
  // kwel. A given value wins over that, so "agent" holds even with the digest off. Spaces around
  // the word are trimmed, but its case counts: " agent " is accepted, "Agent" is not. Unknown
  // words and values of other types end as off.
  const Case cases[] = {
      {R"("curation_digest": false)", [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("curation_digest": false, "background_analysis": null)",
       [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("curation_digest": false, "background_analysis": "agent")",
       [](auto& c) { return c.background_analysis == BA::agent; }},
      {R"("background_analysis": null)", [](auto& c) { return c.background_analysis == BA::kwel; }},
      {R"("background_analysis": " agent ")",
       [](auto& c) { return c.background_analysis == BA::agent; }},
      {R"("background_analysis": "\tkwel\n")",
       [](auto& c) { return c.background_analysis == BA::kwel; }},
      {R"("background_analysis": "Agent")",
       [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("background_analysis": "none")",
       [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("background_analysis": 1)", [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("background_analysis": true)", [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("background_analysis": {"a": [1, {"a": 2, "a": 3}]})",
       [](auto& c) { return c.background_analysis == BA::off; }},
      {R"("selected_team_id": null)", [](auto& c) { return !c.selected_team_id; }},
      {R"("selected_team_id": -9223372036854775808)",
       [](auto& c) { return c.selected_team_id == INT64_MIN; }},
      {R"("ui_locale": "en", "backend_profile": "portal", "kwel_notice_seen": true)",
       [](auto& c) {
         return c.ui_locale == "en" && c.backend_profile == "portal" && c.kwel_notice_seen;
       }},
      {R"("workspace_root": "/home/me/ws\\x", "digest_interval_hours": 0)",
       [](auto& c) {
         return c.workspace_root == "/home/me/ws\\x" && c.digest_interval_hours == 0;
       }},
  };
  for (const Case& c : cases) {
    write_config(with_required(c.extra));
    EXPECT_TRUE(c.holds(load_config())) << c.extra;
  }

  // The collection ids at both ends of the 32-bit range.
  write_config(
      R"({"dashboard_url": "x", "sync_dir": "/s", "sync_interval_secs": 18446744073709551615,)"
      R"( "autostart": true, "enabled_collection_ids": [0, 4294967295], "setup_complete": false})");
  // All numbers sit at the edge of their range. Had one been refused, the interval would read 300
  // and the list would be empty.
  const AppConfig config = load_config();
  EXPECT_EQ(config.enabled_collection_ids, (std::vector<std::uint32_t>{0, 4294967295u}));
  EXPECT_EQ(config.sync_interval_secs, UINT64_MAX);
}

TEST_F(ConfigTest, PortalAddressIsReducedToAKnownUrl) {
  // Trailing slashes are dropped and the rest must equal one of the known addresses. A path,
  // another scheme or a foreign host does not get trimmed to fit; it falls back to the default
  // address.
  const std::pair<std::string, std::string> cases[] = {
      {"https://crewvault.app", "https://crewvault.app"},
      {"https://crewvault.app///", "https://crewvault.app"},
      {"https://app.crewvault.app", "https://app.crewvault.app"},
      {"https://app.staging.crewvault.app/", "https://app.staging.crewvault.app"},
      {"https://staging.crewvault.app", "https://staging.crewvault.app"},
      {"https://Crewvault.app", "https://crewvault.app"},
      {"https://crewvault.app/login", "https://crewvault.app"},
      {"http://crewvault.app", "https://crewvault.app"},
      {"https://evil.example", "https://crewvault.app"},
      {"", "https://crewvault.app"},
      {"///", "https://crewvault.app"},
      {"http://127.0.0.1:8080", "https://crewvault.app"},  // loopback only through MVL_PORTAL_URL
  };
  for (const auto& [given, kept] : cases) {
    AppConfig record = default_app_config();
    record.dashboard_url = given;
    ASSERT_TRUE(save_config(record).ok());
    EXPECT_EQ(load_config().dashboard_url, kept) << given;
  }
}

TEST_F(ConfigTest, LoopbackPortalFromEnvironmentIsAFifthKnownUrl) {
  AppConfig record = default_app_config();
  record.dashboard_url = "http://127.0.0.1:8080/";
  ASSERT_TRUE(save_config(record).ok());
  {
    // The address was saved before the variable was set, so it must have been stored as given: the
    // reduction happens on load, and the same file gives different results as the environment
    // changes.
    test::ScopedEnv env("MVL_PORTAL_URL", "http://127.0.0.1:8080");
    EXPECT_EQ(load_config().dashboard_url, "http://127.0.0.1:8080");
    // Four addresses are built in; the loopback one from the variable is the fifth.
    EXPECT_EQ(known_portal_urls().size(), 5u);
  }
  {
    test::ScopedEnv env("MVL_PORTAL_URL", "http://127.0.0.1:8080/");  // trailing slash dropped
    EXPECT_EQ(load_config().dashboard_url, "http://127.0.0.1:8080");
  }
  // A host outside loopback is not admitted through the variable: the list stays at four and the
  // load falls back to the default, although variable and file agree.
  record.dashboard_url = "http://portal.example:8080";
  ASSERT_TRUE(save_config(record).ok());
  {
    test::ScopedEnv env("MVL_PORTAL_URL", "http://portal.example:8080");
    EXPECT_EQ(load_config().dashboard_url, "https://crewvault.app");
    EXPECT_EQ(known_portal_urls().size(), 4u);
  }
}

TEST(PortalUrls, LoopbackBaseUrls) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://localhost", "https://localhost"},
      {"http://LocalHost:3000//", "http://LocalHost:3000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://127.255.0.9", "http://127.255.0.9"},
      {"http://127.0.0.1:8080/api", ""},
      {"http://127.0.0.1:8080?x=1", ""},
      {"http://127.0.0.1:8080#x", ""},
      {"http://user@127.0.0.1", ""},
      {"http://127.0.0.1:99999", ""},
      {"http://127.0.0.1:", ""},
      {"http://127.0.0.1:0", ""},
      {"http://128.0.0.1", ""},
      {"http://127.0.0.1.evil.example", ""},
      {"http://localhost.evil.example", ""},
      {"ftp://127.0.0.1", ""},
      {"127.0.0.1:8080", ""},
      {"http://[::2]", ""},
  };
  for (const auto& [text, base] : cases) EXPECT_EQ(loopback_base_url(text), base) << text;
}

// Fixes key order, indentation and escaping of the stored file. Fields that the test does not set
// show the defaults of the record itself, such as 300 and 24.
TEST_F(ConfigTest, SavedFileIsByteExact) {
  AppConfig record;
  record.dashboard_url = "https://app.crewvault.app";
  record.sync_dir = "/home/me/Documents/mervoline";
  record.enabled_collection_ids = {7, 4294967295u};
  // A quote, a letter outside ASCII and a backslash in one path: the first and last are escaped,
  // the letter is stored as plain UTF-8.
  record.workspace_root = "/home/me/ws \"ą\"\\x";
  record.selected_team_id = -42;
  record.backend_profile = "portal";
  record.background_analysis = BackgroundAnalysis::agent;
  ASSERT_TRUE(save_config(record).ok());
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"dashboard_url\": \"https://app.crewvault.app\",\n"
            "  \"sync_dir\": \"/home/me/Documents/mervoline\",\n"
            "  \"sync_interval_secs\": 300,\n"
            "  \"autostart\": true,\n"
            "  \"enabled_collection_ids\": [\n"
            "    7,\n"
            "    4294967295\n"
            "  ],\n"
            "  \"setup_complete\": false,\n"
            "  \"workspace_root\": \"/home/me/ws \\\"ą\\\"\\\\x\",\n"
            "  \"selected_team_id\": -42,\n"
            "  \"memory_distill\": true,\n"
            "  \"friction_log\": true,\n"
            "  \"curation_digest\": true,\n"
            "  \"digest_interval_hours\": 24,\n"
            "  \"crew_sync_enabled\": false,\n"
            "  \"backend_profile\": \"portal\",\n"
            "  \"background_analysis\": \"agent\",\n"
            "  \"kwel_notice_seen\": false,\n"
            "  \"kwel_notice_shown\": false,\n"
            "  \"ui_locale\": null\n"
            "}");
  // Reading the file back must give an equal record, so nothing is lost or altered by the
  // escaping.
  EXPECT_EQ(load_config(), record);

  record = default_app_config();
  // An unset mode is stored as null instead of a resolved word, so a later load can still derive
  // it from curation_digest.
  record.background_analysis.reset();
  ASSERT_TRUE(save_config(record).ok());
  const std::string text = test::read_file(file());
  EXPECT_TRUE(text.starts_with("{\n  \"dashboard_url\"")) << text;
  EXPECT_NE(text.find("\n  \"enabled_collection_ids\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"background_analysis\": null,\n"), std::string::npos) << text;
  // The file ends with the brace, without a newline.
  EXPECT_TRUE(text.ends_with("\n}")) << text;
}

TEST_F(ConfigTest, SaveReplacesWholeFileAndLeavesNoTemporaryFile) {
  write_config(with_required(R"("stray": [1, 2], "ui_locale": "en")"));
  // The change function gets the current record and decides by its return value whether it is
  // saved: true writes, false drops the change.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.crew_sync_enabled = true;
                return true;
              }).ok());
  const std::string text = test::read_file(file());
  EXPECT_EQ(text.find("stray"), std::string::npos) << "unknown keys are gone after a save";
  const AppConfig config = load_config();
  EXPECT_TRUE(config.crew_sync_enabled);
  EXPECT_EQ(config.ui_locale, "en");
  EXPECT_EQ(config.sync_interval_secs, 60u);

  int entries = 0;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    // The lock file stays in the folder between saves and is expected; any other name would be a
    // left-over temporary file.
    if (entry.path().filename() == ".config.json.lock") continue;
    ++entries;
    EXPECT_EQ(entry.path().filename(), "config.json");
  }
  EXPECT_EQ(entries, 1);

  // A change that declines to save leaves the file untouched.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                // The record is really altered here, so an unchanged file proves that the return
                // value decides, not a comparison of the contents.
                c.autostart = !c.autostart;
                return false;
              }).ok());
  EXPECT_EQ(test::read_file(file()), text);
}

TEST_F(ConfigTest, SaveFailuresKeepThePreviousFile) {
  AppConfig record = default_app_config();
  ASSERT_TRUE(save_config(record).ok());
  const std::string before = test::read_file(file());

  // A byte that is not valid UTF-8 cannot be written as JSON text. The save must notice this
  // before it touches the file, so the earlier contents stay.
  record.workspace_root = std::string("/home/\xff");
  const Status bad_path = save_config(record);
  ASSERT_FALSE(bad_path.ok());
  EXPECT_EQ(bad_path.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_file(file()), before);

  // The configuration folder cannot be created.
  fs::remove_all(config_home());
  test::write_file(config_home(), "a file");
  const Status no_folder = save_config(default_app_config());
  ASSERT_FALSE(no_folder.ok());
  // Error 20 is ENOTDIR on Linux: a part of the path is a file, not a folder.
  EXPECT_TRUE(no_folder.error().ends_with("(os error 20)")) << no_folder.error();
}

// A change writes only its own keys: what a load normalises (a portal
// address with a trailing slash, an unset background analysis) stays as
// stored, and a page's record read before another change undoes nothing.
TEST_F(ConfigTest, ChangesWriteOnlyTheKeysTheyChange) {
  std::string text = with_required(R"("ui_locale": "en")");
  // Fourteen characters are replaced, "crewvault.app" and its closing quote, so the stored address
  // ends in a slash.
  text.replace(text.find("crewvault.app\""), 14, "crewvault.app/\"");
  write_config(text);
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.crew_sync_enabled = true;
                return true;
              }).ok());
  const json::Value stored = json::parse(test::read_file(file())).value();
  EXPECT_EQ(stored["dashboard_url"], "https://crewvault.app/");
  // A load would resolve the unset mode to kwel. Null in the file shows that this resolved value
  // was not written back by an unrelated change.
  EXPECT_TRUE(stored["background_analysis"].is_null());
  EXPECT_EQ(stored["crew_sync_enabled"], true);

  // Plays a settings page that reads the record, edits the interval and saves late, after another
  // change has set ui_locale to "pl".
  const AppConfig page_read = load_config();
  AppConfig page_changed = page_read;
  page_changed.sync_interval_secs = 900;
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.ui_locale = "pl";
                return true;
              }).ok());
  // The arguments are the current record, the one the page read and the one it edited. Only keys
  // that differ between the last two are carried over. Saving the page's record whole would set
  // ui_locale back to "en".
  const Result<AppConfig> merged = with_changed_keys(load_config(), page_read, page_changed);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->sync_interval_secs, 900u);
  EXPECT_EQ(merged->ui_locale, "pl");
  EXPECT_TRUE(merged->crew_sync_enabled);
}

TEST_F(ConfigTest, ConcurrentUpdatesOfDifferentKeysLoseNothing) {
  constexpr int kRounds = 150;
  ASSERT_TRUE(save_config(default_app_config()).ok());
  // Each round is a full read, change and write. If two threads could read the same state, one
  // step would be lost and the final counts would fall short.
  auto bump = [](std::function<void(AppConfig&)> step) {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(update_config([&](AppConfig& c) {
                    step(c);
                    return true;
                  }).ok());
    }
  };
  // One thread counts in a number, the other in the length of a list, so each leaves its own
  // total: 300 + 150 = 450 for the interval and 150 list entries.
  std::thread a(bump, [](AppConfig& c) { ++c.sync_interval_secs; });
  std::thread b(bump, [](AppConfig& c) { c.enabled_collection_ids.push_back(1); });
  // Reads while the writers run. A half-written file would load as a damaged one, with background
  // analysis off, so this shows that the file is replaced in one step.
  std::thread reader([] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_NE(load_config().background_analysis, BackgroundAnalysis::off);
  });
  a.join();
  b.join();
  reader.join();
  const AppConfig config = load_config();
  EXPECT_EQ(config.sync_interval_secs, 300u + kRounds);
  EXPECT_EQ(config.enabled_collection_ids.size(), static_cast<std::size_t>(kRounds));
}

TEST(ConfigRecord, CommandArgumentForms) {
  using json::Value;
  // An array gives the values in field order. The first six are required; the fields after them
  // take their defaults.
  const Value six = Value::array({"https://crewvault.app", "/s", 300, true, Value::array(), false});
  auto read = app_config_from_value(six);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->workspace_root, default_workspace_root());
  EXPECT_FALSE(read->background_analysis) << "the argument reader does not resolve the mode";
  EXPECT_TRUE(read->curation_digest);

  Value five = six;
  // Without the sixth element a required field is missing, and the error counts the elements
  // given.
  five.erase(5);
  EXPECT_EQ(app_config_from_value(five).error(),
            "invalid length 5, expected struct AppConfig with 18 elements");
  // Six elements and thirteen nulls make nineteen, one more than the record has fields. Fields
  // that do not accept null get valid values below, so the surplus element is the only fault left
  // to report. The nulls at 7, 13, 14 and 17 belong to optional fields.
  Value nineteen = six;
  for (int i = 0; i < 13; ++i) nineteen.push_back(nullptr);
  nineteen[6] = "/ws";
  nineteen[8] = true;
  nineteen[9] = true;
  nineteen[10] = true;
  nineteen[11] = 24;
  nineteen[12] = false;
  nineteen[15] = false;
  nineteen[16] = false;
  EXPECT_EQ(app_config_from_value(nineteen).error(),
            "invalid length 19, expected fewer elements in array");
  EXPECT_EQ(app_config_from_value(Value("x")).error(),
            "invalid type: string \"x\", expected struct AppConfig");

  Value object = {{"dashboard_url", "u"},
                  {"sync_dir", "/s"},
                  {"sync_interval_secs", 1},
                  {"autostart", true},
                  {"enabled_collection_ids", Value::array()}};
  EXPECT_EQ(app_config_from_value(object).error(), "missing field `setup_complete`");
  object.erase("autostart");
  object.erase("sync_dir");
  // Now sync_dir, autostart and setup_complete are all absent, and the error names the first of
  // them in field order.
  EXPECT_EQ(app_config_from_value(object).error(), "missing field `sync_dir`");
  object["sync_dir"] = 5;
  // Two required fields are still missing, yet the wrong type is reported: values that are present
  // are checked before absent ones.
  EXPECT_EQ(app_config_from_value(object).error(),
            "invalid type: integer `5`, expected path string");

  Value full = {{"dashboard_url", "u"},          {"sync_dir", "/s"},
                {"sync_interval_secs", 1},       {"autostart", true},
                {"enabled_collection_ids", {1}}, {"setup_complete", true},
                {"background_analysis", "Kwel"}, {"extra", 1}};
  auto with_mode = app_config_from_value(full);
  ASSERT_TRUE(with_mode.ok()) << with_mode.error();
  // The word is matched with its case, so "Kwel" gives off. It does not make the argument invalid,
  // and neither does the unknown key "extra".
  EXPECT_EQ(with_mode->background_analysis, BackgroundAnalysis::off);
  full["sync_interval_secs"] = -1;
  EXPECT_EQ(app_config_from_value(full).error(), "invalid value: integer `-1`, expected u64");
  // A negative integer is reported as a wrong value, but 300.0 as a wrong type: a floating point
  // number is refused even when it is whole.
  full["sync_interval_secs"] = 300.0;
  EXPECT_EQ(app_config_from_value(full).error(),
            "invalid type: floating point `300.0`, expected u64");
}

TEST(ConfigRecord, CompactAnswerKeepsFieldOrder) {
  AppConfig record = default_app_config();
  // The default folders depend on HOME, so fixed paths replace them to keep the expected text the
  // same everywhere.
  record.sync_dir = "/s";
  record.workspace_root = "/w";
  auto text = app_config_compact(record);
  ASSERT_TRUE(text.ok());
  // The order of the keys is that of the saved file, not alphabetical, and the text has no spaces
  // or line breaks.
  EXPECT_EQ(
      *text,
      R"({"dashboard_url":"https://crewvault.app","sync_dir":"/s","sync_interval_secs":300,)"
      R"("autostart":true,"enabled_collection_ids":[],"setup_complete":false,"workspace_root":"/w",)"
      R"("selected_team_id":null,"memory_distill":true,"friction_log":true,"curation_digest":true,)"
      R"("digest_interval_hours":24,"crew_sync_enabled":false,"backend_profile":null,)"
      R"("background_analysis":"kwel","kwel_notice_seen":false,"kwel_notice_shown":false,)"
      R"("ui_locale":null})");
}

}  // namespace
}  // namespace mvl
