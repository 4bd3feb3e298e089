/*
 * Checks the desktop entry that starts the program at login, from the text of its Exec value to
 * the file in the configuration folder. Some tests only convert paths with desktop_exec_value,
 * while others write the entry, read it back and remove it again. The configuration home belongs
 * to the fixture, so the tests share one expected location, entry(). The last two tests tie the
 * entry to the binary that is running.
 */
#include "os/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_env.h"

using namespace mvl;
namespace fs = std::filesystem;

namespace {

class AutostartTest : public mvl::test::TempDirTest {
 protected:
  // Spelled out by hand instead of asking autostart_entry_path, so a change of folder or file name
  // shows up as a failure.
  fs::path entry() const { return config_home() / "autostart/io.mervoline.desktop.desktop"; }
};

}  // namespace

TEST_F(AutostartTest, EntryLivesInTheXdgAutostartFolder) {
  EXPECT_EQ(autostart_entry_path().value(), entry());
  mvl::test::ScopedEnv other("XDG_CONFIG_HOME", (dir() / "cfg").c_str());
  EXPECT_EQ(autostart_entry_path().value(), dir() / "cfg/autostart/io.mervoline.desktop.desktop");
}

TEST_F(AutostartTest, ExecValueQuotesWhatTheLauncherWouldSplitOrExpand) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // The expected text carries two layers of escaping. A double quote in the path first gets one
  // backslash for the Exec quoting, and the key file's own string escape then doubles that
  // backslash, so the file holds two backslashes and the quote. A percent sign starts a field code
  // in Exec, so it is doubled, and it needs no quotes.
  const Case cases[] = {
      {"/usr/bin/mervoline", "/usr/bin/mervoline"},
      {"/opt/My Apps/mervoline", "\"/opt/My Apps/mervoline\""},
      {"/opt/a\"b/mervoline", "\"/opt/a\\\\\"b/mervoline\""},
      {"/opt/$HOME/mervoline", "\"/opt/\\\\$HOME/mervoline\""},
      // A backslash is an ordinary file-name character: four in the file.
      {"/opt/a\\b/mervoline", "\"/opt/a\\\\\\\\b/mervoline\""},
      {"/opt/100%/mervoline", "/opt/100%%/mervoline"},
      {"/opt/x;rm -rf ~/m", "\"/opt/x;rm -rf ~/m\""},
      {"/opt/zażółć/mervoline", "/opt/zażółć/mervoline"},
      // A line break stays inside the quotes, as the key file's escape: the
      // entry keeps one line and starts that program.
      {"/opt/a\nExec=/bin/evil", "\"/opt/a\\nExec=/bin/evil\""},
      {"/opt/a\tb/mervoline", "\"/opt/a\\tb/mervoline\""},
  };
  for (const auto& c : cases) {
    auto exec = desktop_exec_value(c.path);
    ASSERT_TRUE(exec.ok()) << c.path << ": " << exec.error();
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
}

TEST_F(AutostartTest, PathsThatCannotBeWrittenAreRefused) {
  EXPECT_FALSE(desktop_exec_value("bin/mervoline").ok());
  // The hex escape takes in the b as a digit, so this is the single control byte 0x1B.
  EXPECT_FALSE(desktop_exec_value("/opt/a\x01b/mervoline").ok());
  EXPECT_FALSE(desktop_exec_value(std::string("/opt/\xff/m")).ok());
  EXPECT_FALSE(enable_autostart("bin/mervoline").ok());
  // The refused path must fail before anything is written.
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  EXPECT_FALSE(autostart_enabled());
  // Off without an entry is fine.
  ASSERT_TRUE(disable_autostart().ok());

  ASSERT_TRUE(enable_autostart("/opt/My Apps/mervoline").ok());
  EXPECT_TRUE(autostart_enabled());
  const std::string text = mvl::test::read_file(entry());
  // The whole text is compared, so key order and the final line break count too.
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Mervoline\nComment=Mervoline Desktop\n"
            "Exec=\"/opt/My Apps/mervoline\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");

  // Switching on again replaces the entry.
  ASSERT_TRUE(enable_autostart("/usr/bin/mervoline").ok());
  EXPECT_NE(mvl::test::read_file(entry()).find("Exec=/usr/bin/mervoline\n"), std::string::npos);

  ASSERT_TRUE(disable_autostart().ok());
  EXPECT_FALSE(autostart_enabled());
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, ApplyFollowsTheSettingWithTheRunningProgram) {
  ASSERT_TRUE(apply_autostart(true).ok());
  const fs::path program = running_program_path().value();
  EXPECT_TRUE(program.is_absolute());
  // The test binary's path depends on the build folder and may need quoting, so the expected line
  // goes through desktop_exec_value as well.
  EXPECT_NE(
      mvl::test::read_file(entry()).find("Exec=" + desktop_exec_value(program).value() + "\n"),
      std::string::npos);
  ASSERT_TRUE(apply_autostart(false).ok());
  EXPECT_FALSE(autostart_enabled());
}

TEST_F(AutostartTest, TheEntryNamesTheProgramAsItIsOnDiskNow) {
  mvl::test::write_file(dir() / "bin/mervoline", "new build");
  mvl::test::write_file(dir() / "bin/running", "old build");
  // After an upgrade the running program's path reads "... (deleted)", and
  // the file at the plain path is another program.
  for (const fs::path& reported : {dir() / "bin/mervoline (deleted)", dir() / "bin/mervoline"}) {
    // The first reported path does not exist and the second exists but is not the running file;
    // both must give an error instead of a path.
    auto checked = program_on_disk(reported, dir() / "bin/running");
    ASSERT_FALSE(checked.ok()) << reported;
    EXPECT_NE(checked.error().find("was replaced or removed"), std::string::npos) << reported;
  }
  EXPECT_EQ(program_on_disk(dir() / "bin/running", dir() / "bin/running").value(),
            dir() / "bin/running");
  EXPECT_EQ(running_program_path().value(), fs::read_symlink("/proc/self/exe"));
}
