/*
 * Checks that the autostart entry on disk follows the autostart setting when it is saved through a
 * store wrapped round the plain config file. The tests let the wrapper write a real entry below
 * the temporary config home, or hand it a callback that counts calls or fails. The two directions
 * differ on failure: switching off saves the setting anyway, switching on reports the error and
 * leaves the setting off.
 */
#include "shell/autostart_setting.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "os/autostart.h"
#include "support/temp_env.h"

using namespace mvl;
namespace fs = std::filesystem;

namespace {

class AutostartSetting : public mvl::test::TempDirTest {
 protected:
  fs::path entry() const { return config_home() / "autostart/io.mervoline.desktop.desktop"; }
  // The plain store beneath the wrapper; a test that saves here goes round the wrapper's
  // switching.
  FileConfigStore file;
};

}  // namespace

TEST_F(AutostartSetting, EntryFollowsSavesAndUpdates) {
  AutostartConfigStore store(file);
  AppConfig config = default_app_config();
  config.autostart = false;
  ASSERT_TRUE(store.save(config).ok());  // no file yet: the default is on, so off removes
  EXPECT_FALSE(fs::exists(entry()));

  ASSERT_TRUE(store
                  .update([](AppConfig& c) {
                    c.autostart = true;
                    return true;
                  })
                  .ok());
  ASSERT_TRUE(fs::exists(entry()));
  EXPECT_NE(mvl::test::read_file(entry()).find("Exec=" + running_program_path()->string()),
            std::string::npos);

  // A save that leaves the setting alone leaves the entry alone.
  fs::remove(entry());
  // Loading again matters: the local `config` still says off from the first step, and saving it
  // would be a switch, not an unchanged setting.
  config = store.load();
  config.sync_interval_secs = 60;
  ASSERT_TRUE(store.save(config).ok());
  EXPECT_FALSE(fs::exists(entry()));

  // Puts the entry back by hand, so that its absence below shows that the save from on to off
  // removed it.
  ASSERT_TRUE(enable_autostart("/usr/bin/mervoline").ok());
  config.autostart = false;
  ASSERT_TRUE(store.save(config).ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(store.load().autostart);
}

TEST_F(AutostartSetting, AnUpdateThatSavesNothingChangesNothing) {
  int calls = 0;
  AutostartConfigStore store(file, [&](bool) {
    ++calls;
    return Status{};
  });
  ASSERT_TRUE(store
                  .update([](AppConfig& c) {
                    c.autostart = !c.autostart;
                    // Returning false drops the edit, so the callback isn't called and the setting
                    // stays at its default, on.
                    return false;
                  })
                  .ok());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(store.load().autostart);
}

TEST_F(AutostartSetting, FailureToSwitchDoesNotFailTheSave) {
  AutostartConfigStore store(file, [](bool) -> Status { return Error{"read-only"}; });
  AppConfig config = default_app_config();
  config.autostart = false;
  EXPECT_TRUE(store.save(config).ok());
  EXPECT_FALSE(store.load().autostart);
}

TEST_F(AutostartSetting, StartBringsTheEntryInLineWithTheSetting) {
  sync_autostart_entry(file);  // no file: the default is on
  EXPECT_TRUE(fs::exists(entry()));
  AppConfig config = default_app_config();
  config.autostart = false;
  ASSERT_TRUE(file.save(config).ok());
  sync_autostart_entry(file);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartSetting, AnEntryThatCannotBeWrittenLeavesTheSettingOff) {
  AppConfig config = default_app_config();
  config.autostart = false;
  ASSERT_TRUE(file.save(config).ok());
  // Fails only for on, so a call with off would succeed.
  AutostartConfigStore store(file, [](bool on) {
    return on ? Status{Error{"autostart: program path is not valid UTF-8"}} : Status{};
  });
  const Status switched = store.update([](AppConfig& c) {
    c.autostart = true;
    c.sync_interval_secs = 90;
    return true;
  });
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error(), "autostart: program path is not valid UTF-8");
  EXPECT_FALSE(store.load().autostart);
  // Only autostart stays off; the 90 set by the same update is kept although the update returned
  // an error.
  EXPECT_EQ(store.load().sync_interval_secs, 90u);

  config.autostart = true;
  // A plain save that switches on follows the same rule as the update.
  EXPECT_FALSE(store.save(config).ok());
  EXPECT_FALSE(store.load().autostart);
  EXPECT_FALSE(fs::exists(entry()));
}
