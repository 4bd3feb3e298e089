// The settings commands through the dispatcher.
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "workspace/agent_files.h"
#include "workspace/config.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, SettingsChangeOneKeyAndSayWhenBackgroundWorkChanges) {
  use_workspace(workspace());
  // The locale is matched as written: capital "EN" is not taken for English, and "pl" is what gets
  // stored.
  ASSERT_TRUE(call("set_ui_locale", R"({"locale":"EN"})").ok);
  EXPECT_EQ(load_config().ui_locale, std::optional<std::string>("pl"));
  // An interval of 12 is refused with an error and raises no event, so only the accepted 3 counts
  // towards the two events below. The crew sync and autostart settings raise none either.
  EXPECT_EQ(call("set_digest_interval", R"({"hours":12})").error_text(), "bad_interval");
  ASSERT_TRUE(call("set_digest_interval", R"({"hours":3})").ok);
  EXPECT_EQ(load_config().digest_interval_hours, 3u);
  ASSERT_TRUE(call("set_crew_sync_enabled", R"({"enabled":true})").ok);
  EXPECT_TRUE(load_config().crew_sync_enabled);
  ASSERT_TRUE(call("set_autostart", R"({"enabled":false})").ok);
  EXPECT_FALSE(load_config().autostart);
  EXPECT_EQ(events_.count("background-changed"), 2u);  // the locale and the interval
  EXPECT_EQ(call("is_url_configurable").json, "false");
}

TEST_F(ShellTest, AgentKnowledgeTellsWhetherTheTabsAgentHasTheToolServer) {
  EXPECT_EQ(call("agent_knowledge", R"({"tabId":"t1"})").json, R"({"attached":false,"url":null})");
  ASSERT_TRUE(update_config([](AppConfig& c) {
                // The address ends in a slash, yet the answer holds a single one before "mcp", so
                // the join has to trim it.
                c.dashboard_url = "https://staging.crewvault.app/";
                return true;
              }).ok());
  set_agent_cwd_active(*app().context().states.find<AttachedAgents>(), "t1", true);
  EXPECT_EQ(call("agent_knowledge", R"({"tabId":"t1"})").json,
            R"({"attached":true,"url":"https://staging.crewvault.app/mcp"})");
  // Tab ids are compared with case, so "T1" is a different tab from the attached "t1".
  EXPECT_EQ(call("agent_knowledge", R"({"tabId":"T1"})").json, R"({"attached":false,"url":null})");
  EXPECT_FALSE(call("agent_knowledge").ok);
}

TEST_F(ShellTest, WhatGetConfigAnswersSavesBackWhole) {
  // save_config also takes the settings as an array, by position; the third value, 120, is read
  // back as the sync interval.
  const std::string six = R"("https://app.crewvault.app","/tmp/sync",120,false,[4,5],true)";
  ASSERT_TRUE(call("save_config", R"({"config":[)" + six + "]}").ok);
  const AppConfig saved = load_config();
  EXPECT_EQ(saved.sync_interval_secs, 120u);
  const Answer got = call("get_config");
  ASSERT_TRUE(got.ok);
  EXPECT_TRUE(got.json.starts_with(R"({"dashboard_url":")")) << got.json;
  // The answer is an object, not the array sent above, and must be accepted unchanged. Comparing
  // the whole configuration catches a field that get_config leaves out or save_config drops.
  ASSERT_TRUE(call("save_config", R"({"config":)" + got.json + "}").ok);
  EXPECT_EQ(load_config(), saved);
}

}  // namespace
}  // namespace mvl
