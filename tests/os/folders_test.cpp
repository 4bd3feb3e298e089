/*
 * Checks which folders the program derives from its environment: configuration, data, index,
 * documents and resources. Most tests change one variable for a short scope and compare the path
 * that results, which shows that the value is read at the time of the call. The documents tests
 * also write a user-dirs.dirs file and check how its lines are parsed. The last test works without
 * the fixture, because it looks at the real location of the test binary.
 */
#include "os/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_env.h"

using namespace mvl;
namespace fs = std::filesystem;
using mvl::test::ScopedEnv;

namespace {

class FoldersTest : public mvl::test::TempDirTest {};

}  // namespace

TEST_F(FoldersTest, ConfigurationAndDataFoldersFollowTheXdgVariables) {
  EXPECT_EQ(profile_dir(), home());
  EXPECT_EQ(app_config_dir(), config_home() / "io.mervoline.desktop");
  EXPECT_EQ(app_data_dir(), data_home() / "io.mervoline.desktop");

  {
    // Unset or relative values fall back to the folders under the home.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(xdg_config_home(), home() / ".config");
    EXPECT_EQ(xdg_data_home(), home() / ".local/share");
    EXPECT_EQ(app_data_dir(), home() / ".local/share/io.mervoline.desktop");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", (dir() / "cfg").c_str());
    EXPECT_EQ(app_config_dir(), dir() / "cfg/io.mervoline.desktop");
  }
  // Nothing is created.
  EXPECT_FALSE(fs::exists(config_home() / "io.mervoline.desktop"));
}

TEST_F(FoldersTest, ProfileFallsBackToThePasswordEntry) {
  // The entry lives in storage owned by the C library and must not be freed.
  struct passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) GTEST_SKIP() << "no password entry";
  // The cast gives both list elements the same type, which the braced list needs. An unset HOME
  // and an empty one must lead to the same fallback.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset_home("HOME", value);
    EXPECT_EQ(profile_dir(), fs::path(entry->pw_dir));
  }
}

TEST_F(FoldersTest, IndexRoot) {
  EXPECT_EQ(index_root_dir(), data_home() / "io.mervoline.desktop/db");
  {
    ScopedEnv root("MVL_DB_ROOT", "/srv/idx");
    // The override is taken as the index root as it stands, with neither the program's folder nor
    // db added.
    EXPECT_EQ(index_root_dir(), fs::path("/srv/idx"));
  }
  {
    ScopedEnv root("MVL_DB_ROOT", "");
    // An empty override counts as unset.
    EXPECT_EQ(index_root_dir(), data_home() / "io.mervoline.desktop/db");
  }
}

TEST_F(FoldersTest, DocumentsFromUserDirs) {
  struct Case {
    const char* what;
    std::string file;  // contents of user-dirs.dirs; empty = no file
    fs::path want;
  };
  const fs::path h = home();
  // $HOME is replaced only when the name ends there, so $HOMEX/a is not read as the home folder
  // followed by X/a. An unusable line is skipped without undoing an earlier good one: first,
  // second, relative gives second. In the escape case the file holds a backslash before each inner
  // quote and before the dollar sign, and the result has none of them.
  const std::vector<Case> cases = {
      {"no file", "", h / "Documents"},
      {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n", h / "Dokumenty"},
      {"absolute, trailing slash", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
      {"relative value ignored", "XDG_DOCUMENTS_DIR=\"Dokumenty\"\n", h / "Documents"},
      {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", h},
      {"not the home variable", "XDG_DOCUMENTS_DIR=\"$HOMEX/a\"\n", h / "Documents"},
      {"comment and other keys",
       "# XDG_DOCUMENTS_DIR=\"$HOME/commented\"\nXDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n"
       "  XDG_DOCUMENTS_DIR = \"$HOME/Moje dokumenty\"\r\nXDG_MUSIC_DIR=\"$HOME/Muzyka\"\n",
       h / "Moje dokumenty"},
      {"last valid line wins",
       "XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n"
       "XDG_DOCUMENTS_DIR=\"relative\"\n",
       h / "second"},
      {"shell escapes", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\$1\"\n", h / "My \"Docs\" $1"},
      {"unterminated quote", "XDG_DOCUMENTS_DIR=\"$HOME/open\n", h / "Documents"},
      {"unquoted value", "XDG_DOCUMENTS_DIR=$HOME/bare\n", h / "Documents"},
      {"longer key", "XDG_DOCUMENTS_DIRS=\"$HOME/x\"\n", h / "Documents"},
  };
  const fs::path file = config_home() / "user-dirs.dirs";
  for (const auto& c : cases) {
    // Clears the file of the case before, so that the case without a file really runs without one;
    // removing a missing file is no error.
    fs::remove(file);
    if (!c.file.empty()) mvl::test::write_file(file, c.file);
    EXPECT_EQ(documents_dir(), c.want) << c.what;
  }
}

TEST_F(FoldersTest, DocumentsFileIsReadFromTheConfigurationHome) {
  const fs::path other = dir() / "elsewhere";
  mvl::test::write_file(other / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/papers\"\n");
  // A decoy in the usual place: reading it instead of the file in the changed configuration home
  // would give /wrong.
  mvl::test::write_file(config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/wrong\"\n");
  ScopedEnv config("XDG_CONFIG_HOME", other.c_str());
  EXPECT_EQ(documents_dir(), fs::path("/data/papers"));
}

TEST(Folders, ExecutableAndResources) {
  const auto exe = executable_dir();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::is_directory(*exe));
  const auto resources = resources_dir();
  ASSERT_TRUE(resources.has_value());
  const bool beside = *resources == *exe / "resources";
  // Normalising drops the dot-dot step as text, so from /usr/bin the expected folder is
  // /usr/share/mervoline. Either layout is accepted, since the test may run from a build folder or
  // an installed one.
  const bool installed = *resources == (*exe / "../share/mervoline").lexically_normal();
  EXPECT_TRUE(beside || installed) << *resources;
}
