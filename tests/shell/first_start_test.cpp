// The first start's notice of where things are.
#include "shell/first_start.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Checks the text shown at a first start and the rule that decides whether a start is the first.
// The notice test fills the places by hand and compares text, so it touches no disk; the folder
// test goes through the real configuration calls inside a temporary home. There, saving a
// configuration is what turns the answer of the first-start question.
TEST(FirstStart, TheNoticeNamesEveryPlaceAndTheAutostart) {
  StartPlaces places;
  places.config_file = "/home/u/.config/io.mervoline.desktop/config.json";
  places.workspace = "/home/u/Documents/mervoline-crewvault";
  places.index_root = "/home/u/.local/share/io.mervoline.desktop/db";
  places.data_dir = "/home/u/.local/share/io.mervoline.desktop";
  places.autostart_entry = "/home/u/.config/autostart/io.mervoline.desktop.desktop";
  places.program = "/opt/m/build/mervoline";
  const std::string notice = first_start_notice(places);
  EXPECT_TRUE(notice.starts_with("[app] first start: where things are\n")) << notice;
  for (const char* part :
       {"  configuration  /home/u/.config/io.mervoline.desktop/config.json\n",
        "  workspace      /home/u/Documents/mervoline-crewvault (choose another",
        "  index          /home/u/.local/share/io.mervoline.desktop/db/<project key>/",
        "MVL_DB_ROOT",
        "  file history   /home/u/Documents/mervoline-crewvault/.mervoline/history/\n",
        "  logs           this standard error stream; agent transcript notes in "
        "/home/u/.local/share/io.mervoline.desktop/mvl-transcript-debug.log\n",
        "  autostart      on: /home/u/.config/autostart/io.mervoline.desktop.desktop starts "
        "/opt/m/build/mervoline at every login; switch it off in the dashboard's settings "
        "view\n"}) {
    EXPECT_NE(notice.find(part), std::string::npos) << "lacks: " << part << "\n" << notice;
  }
  // Every line is tagged, as every log line of the program.
  std::size_t at = 0;
  // `at` is the start of a line on each pass. After a last line without a newline it jumps to the
  // size, which ends the loop. A blank line would fail, as its first six characters are not the
  // tag.
  while (at < notice.size()) {
    EXPECT_EQ(notice.compare(at, 6, "[app] "), 0) << notice.substr(at, 40);
    const std::size_t end = notice.find('\n', at);
    at = end == std::string::npos ? notice.size() : end + 1;
  }
  places.autostart = false;
  EXPECT_NE(first_start_notice(places).find("  autostart      off\n"), std::string::npos);
}

class FirstStartFolders : public test::TempDirTest {};

TEST_F(FirstStartFolders, AStartIsTheFirstUntilAConfigurationIsSaved) {
  // The index root expected below is the default one under data_home(), so a value from the outer
  // environment must not reach this test.
  test::ScopedEnv db("MVL_DB_ROOT", nullptr);
  EXPECT_TRUE(is_first_start());
  const StartPlaces places = start_places(load_config());
  EXPECT_EQ(places.config_file, config_home() / "io.mervoline.desktop/config.json");
  EXPECT_EQ(places.index_root, data_home() / "io.mervoline.desktop/db");
  EXPECT_EQ(places.autostart_entry, config_home() / "autostart/io.mervoline.desktop.desktop");
  EXPECT_TRUE(places.autostart) << "on by default";
  // Saving the configuration just as it was loaded is enough; no setting has to differ from its
  // default.
  ASSERT_TRUE(save_config(load_config()).ok());
  EXPECT_FALSE(is_first_start());
}

}  // namespace
}  // namespace mvl
