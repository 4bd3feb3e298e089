// The program's own folders beneath the roots of the file commands: the
// configuration, data and autostart folders stay out of reach whatever the
// root, link or path, and the program's own access to them still works.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/program_folders.h"
#include "files/root.h"
#include "support/temp_env.h"
#include "workspace/config.h"
#include "workspace/guard.h"

namespace mvl::files {
namespace {

namespace fs = std::filesystem;

// Checks that the configuration, data and autostart folders are refused through a wider root,
// while opening the program's folders by their own path works. SetUp fills a temporary home with
// those folders, a neighbour that belongs to another program and an ordinary note. The tests then
// come at the protected folders from the home folder, from / and through links, with calls that
// read, list, change and move. Refusals are checked by their error and also by the state on disk.
// The last test asks the path checks themselves, without a held Root.
class ProgramFoldersTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::write_file(config() / "token", "secret-token\n");
    test::write_file(config() / "identity.json", "{}");
    test::write_file(data() / "db/key/index.db", "db");
    test::write_file(config_home() / "autostart/other.desktop", "[Desktop Entry]\n");
    test::write_file(config_home() / "other-program/settings.ini", "x=1\n");
    test::write_file(home() / "notes.md", "# Notes\n");
  }
  fs::path config() const { return config_home() / "io.mervoline.desktop"; }
  fs::path data() const { return data_home() / "io.mervoline.desktop"; }
  // `rel` of the home folder as seen from "/".
  std::string from_slash(const fs::path& path) const { return path.native().substr(1); }
};

// Records a failed open and hands back an empty Root instead of taking the value of a failed
// result, which lets the calling test run on.
Root opened(const fs::path& folder) {
  auto root = Root::open(folder);
  EXPECT_TRUE(root.ok()) << folder << ": " << (root.ok() ? "" : root.error());
  return root.ok() ? std::move(root).value() : Root();
}

TEST_F(ProgramFoldersTest, EveryFileOperationBeneathAnOrdinaryRootIsRefused) {
  fs::create_directory_symlink(config(), home() / "cfg");
  fs::create_symlink(config() / "token", home() / "token-link");
  // The target is relative to the home folder that holds the link, so no absolute path of the
  // protected folder appears in it.
  fs::create_symlink(".config/io.mervoline.desktop/identity.json", home() / "identity-link");
  const Root home_root = opened(home());
  // Root::open accepts / here, though check_file_root refuses it as a choice of root in the last
  // test. The protection therefore has to hold inside the Root's own calls, however wide the
  // folder it was opened on.
  const Root slash = opened("/");
  const std::string token_from_slash = from_slash(config() / "token");

  struct Case {
    const char* what;
    std::function<Status()> run;
  };
  // The reading calls return results of different types. This drops the value and keeps the error
  // record, so that reads and writes fit one table of functions returning Status.
  const auto status = [](auto result) {
    return result.ok() ? Status{} : Status{result.error_record()};
  };
  // The functions run in the loop below, in this order and on one tree, so a row that got through
  // could also spoil later ones. Beside direct access, the table covers folders that merely
  // contain a protected one: removing .config or renaming .local would destroy or carry off what
  // lies beneath. A rename is tried with the protected path as its source and as its target.
  const std::vector<Case> cases = {
      {"read the token",
       [&] { return status(home_root.read_text(".config/io.mervoline.desktop/token")); }},
      {"read the identity",
       [&] { return status(home_root.read_bytes(".config/io.mervoline.desktop/identity.json")); }},
      {"read the token from /", [&] { return status(slash.read_text(token_from_slash)); }},
      {"read through a folder link", [&] { return status(home_root.read_text("cfg/token")); }},
      {"read through a file link", [&] { return status(home_root.read_text("token-link")); }},
      {"read through a relative link",
       [&] { return status(home_root.read_text("identity-link")); }},
      {"stat the token",
       [&] { return status(home_root.stat(".config/io.mervoline.desktop/token")); }},
      {"list the configuration folder",
       [&] { return status(home_root.list(".config/io.mervoline.desktop")); }},
      {"list the data folder",
       [&] { return status(home_root.list(".local/share/io.mervoline.desktop/db")); }},
      {"list through a folder link", [&] { return status(home_root.list("cfg")); }},
      {"hold the folder as a root",
       [&] { return status(home_root.sub(".config/io.mervoline.desktop")); }},
      {"replace the token",
       [&] { return home_root.write(".config/io.mervoline.desktop/token", "page"); }},
      {"replace the token from /", [&] { return slash.write(token_from_slash, "page"); }},
      {"replace through a folder link", [&] { return home_root.write("cfg/token", "page"); }},
      {"write config.json",
       [&] { return home_root.write(".config/io.mervoline.desktop/config.json", "{}"); }},
      {"write an autostart entry",
       [&] {
         return home_root.write(".config/autostart/evil.desktop", "[Desktop Entry]\n",
                                WriteOptions::parents());
       }},
      {"write the agents' server configuration",
       [&] {
         return home_root.write(".local/share/io.mervoline.desktop/mcp/mervoline.json", "{}",
                                WriteOptions::parents());
       }},
      {"append to a log",
       [&] { return home_root.append(".local/share/io.mervoline.desktop/x.log", "x"); }},
      {"create a file",
       [&] { return home_root.create_new(".config/io.mervoline.desktop/new", "x"); }},
      {"make a folder",
       [&] { return home_root.make_folders(".local/share/io.mervoline.desktop/db/new"); }},
      {"remove the token", [&] { return home_root.remove(".config/io.mervoline.desktop/token"); }},
      {"remove the data folder",
       [&] { return home_root.remove_tree(".local/share/io.mervoline.desktop"); }},
      {"remove a folder holding it", [&] { return home_root.remove_tree(".config"); }},
      {"move the configuration folder away",
       [&] { return home_root.rename(".config/io.mervoline.desktop", "moved"); }},
      {"move a folder holding it away", [&] { return home_root.rename(".local", "moved"); }},
      {"move a file over the token",
       [&] { return home_root.rename("notes.md", ".config/io.mervoline.desktop/token"); }},
      {"move the token out",
       [&] { return home_root.rename(".config/io.mervoline.desktop/token", "stolen"); }},
  };
  for (const Case& c : cases) {
    const Status done = c.run();
    EXPECT_FALSE(done.ok()) << c.what;
    // EXPECT lets the remaining rows run after a failure, and the error is asked for only when
    // there is one.
    if (!done.ok()) {
      EXPECT_EQ(done.error(), kProgramFolderProtected) << c.what;
    }
  }
  // Nothing changed.
  EXPECT_EQ(test::read_file(config() / "token"), "secret-token\n");
  EXPECT_TRUE(fs::exists(config() / "identity.json"));
  EXPECT_FALSE(fs::exists(config() / "config.json"));
  EXPECT_FALSE(fs::exists(config_home() / "autostart/evil.desktop"));
  EXPECT_FALSE(fs::exists(data() / "mcp"));
  // The renames of the configuration folder and of .local both use this target, so one check
  // covers them.
  EXPECT_FALSE(fs::exists(home() / "moved"));
  EXPECT_EQ(test::read_file(home() / "notes.md"), "# Notes\n");
}

TEST_F(ProgramFoldersTest, TheRestOfTheHomeFolderStaysTheUsers) {
  const Root home_root = opened(home());
  EXPECT_TRUE(home_root.read_text("notes.md").ok());
  EXPECT_TRUE(home_root.read_text(".config/other-program/settings.ini").ok());
  EXPECT_TRUE(home_root.write(".config/other-program/settings.ini", "x=2\n").ok());
  // The folders that hold the program's are listed; their names are no secret.
  auto listed = home_root.list(".config");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // A walk passes the program's folders over.
  std::vector<std::string> seen;
  home_root.walk("", [&](const std::string& rel, const Entry&) {
    seen.push_back(rel);
    return true;
  });
  for (const std::string& rel : seen) {
    // The trailing slash matters: the walk may report the protected folder itself, whose name can
    // be seen in a listing anyway, but nothing beneath it.
    EXPECT_FALSE(rel.starts_with(".config/io.mervoline.desktop/")) << rel;
    EXPECT_FALSE(rel.starts_with(".local/share/io.mervoline.desktop/")) << rel;
    EXPECT_FALSE(rel.starts_with(".config/autostart/")) << rel;
  }
  // Without this the loop above would also pass if the walk had skipped .config altogether or seen
  // nothing.
  EXPECT_NE(std::find(seen.begin(), seen.end(), ".config/other-program/settings.ini"), seen.end());
}

TEST_F(ProgramFoldersTest, AFolderNotMadeYetIsRefusedByItsName) {
  // With the folders gone there is nothing on disk to recognise them by, so the refusal has to
  // come from the path alone.
  fs::remove_all(config());
  fs::remove_all(config_home() / "autostart");
  const Root home_root = opened(home());
  EXPECT_EQ(
      home_root.write(".config/io.mervoline.desktop/token", "planted", WriteOptions::parents())
          .error(),
      kProgramFolderProtected);
  EXPECT_EQ(home_root.make_folders(".config/autostart").error(), kProgramFolderProtected);
  // WriteOptions::parents() would create the folder on the way to the file, so the refusal has to
  // come before that step.
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_FALSE(fs::exists(config_home() / "autostart"));
}

TEST_F(ProgramFoldersTest, TheProgramsOwnAccessWorksAndALinkedWayInIsNoRoot) {
  // The program names its folders by their own paths.
  EXPECT_EQ(read_text(config(), config() / "token").value_or(""), "secret-token\n");
  EXPECT_TRUE(write_file(config(), config() / "config.json", "{}").ok());
  // A folder below a protected one works as a root too when it is named by its own path.
  EXPECT_TRUE(write_file(data() / "db", data() / "db/key/meta.json", "{}").ok());
  EXPECT_TRUE(opened(data()).read_bytes("db/key/index.db").ok());
  // Another path to the same folder is no way in.
  fs::create_directory_symlink(config(), dir() / "elsewhere");
  auto linked = Root::open(dir() / "elsewhere");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), kProgramFolderProtected);
}

TEST_F(ProgramFoldersTest, PathChecksAndRootChoices) {
  fs::create_directory_symlink(config(), home() / "cfg");
  struct Case {
    fs::path path;
    bool refused;
  };
  // not-there-yet/x and missing/file.md do not exist, so the check has to answer for paths that
  // are not on disk as well. The home folder and config_home() contain protected folders and are
  // still allowed, because the question is where a path lies and not what lies beneath it.
  const std::vector<Case> paths = {
      {config(), true},
      {config() / "token", true},
      {config() / "not-there-yet/x", true},
      {data() / "db", true},
      {config_home() / "autostart/x.desktop", true},
      {home() / "cfg/token", true},
      {home() / "cfg", true},
      {home(), false},
      {config_home(), false},
      {config_home() / "other-program/settings.ini", false},
      {home() / "missing/file.md", false},
  };
  for (const Case& c : paths) {
    EXPECT_EQ(!check_not_program_folder(c.path).ok(), c.refused) << c.path;
  }
  // The workspace guard agrees: a program folder lies in no other root.
  EXPECT_FALSE(is_within_root(home(), config() / "token"));
  EXPECT_TRUE(is_within_root(config(), config() / "token"));
  EXPECT_TRUE(is_within_root(home(), home() / "notes.md"));

  // // and /tmp/.. come to the top folder by another spelling, so comparing the text with / alone
  // would not recognise them.
  const std::vector<std::pair<fs::path, const char*>> roots = {
      {"/", kRootFolderRefused},
      {"//", kRootFolderRefused},
      {"/tmp/..", kRootFolderRefused},
      {config(), kProgramFolderProtected},
      {data() / "db", kProgramFolderProtected},
      {home() / "cfg", kProgramFolderProtected},
      {config_home() / "autostart", kProgramFolderProtected},
  };
  for (const auto& [folder, code] : roots) {
    const Status checked = check_file_root(folder);
    EXPECT_FALSE(checked.ok()) << folder;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error(), code) << folder;
    }
  }
  EXPECT_TRUE(check_file_root(home()).ok());
  EXPECT_TRUE(check_file_root(workspace()).ok());
  EXPECT_TRUE(check_file_root("").ok());
}

}  // namespace
}  // namespace mvl::files
