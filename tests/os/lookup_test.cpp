/*
 * Checks how programs are found on PATH and how a login shell's environment is read. LookupTest
 * builds a small tree with one folder for each kind of hit or miss, and its tests join those
 * folders into PATH strings and compare the path that is found. The environment tests first parse
 * fixed text, then run small scripts named in SHELL that stand in for the user's shell. The
 * working folder and the environment belong to the whole process, so changes to them are confined
 * to scoped objects.
 */
#include "os/lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// The mode is set by chmod after writing, because a newly written file does not get execute
// permission by itself and the umask does not affect chmod.
void write_program(const fs::path& path, std::string_view body, mode_t mode = 0755) {
  test::write_file(path, body);
  ::chmod(path.c_str(), mode);
}

// Changes the working folder for the scope of the object.
class ScopedCwd {
 public:
  // The old folder is saved in the initialiser, before the body moves away from it.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old_); }
  // A copy would change the folder back a second time, perhaps in the middle of another scope.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

class LookupTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The system reports the working folder with links resolved. Without the same treatment here,
    // a temporary folder reached through a link would make the expected paths differ from those
    // found through relative entries.
    root_ = fs::canonical(dir());
    fs::create_directories(root_ / "empty");
    write_program(root_ / "noexec/prog", "#!/bin/sh\n", 0644);
    fs::create_directories(root_ / "folder/prog");
    write_program(root_ / "first/prog", "#!/bin/sh\n");
    write_program(root_ / "second/prog", "#!/bin/sh\n");
    fs::create_directories(root_ / "linked");
    fs::create_symlink(root_ / "first/prog", root_ / "linked/prog");
    fs::create_directories(root_ / "dangling");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling/prog");
  }
  std::string at(std::string_view rel) const { return (root_ / rel).string(); }
  fs::path root_;
};

TEST_F(LookupTest, FindsTheFirstExecutableRegularFile) {
  struct Case {
    std::vector<std::string> folders;  // relative to the test folder; "" stays an empty entry
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {{"empty", "first", "second"}, "prog", "first/prog"},
      {{"second", "first"}, "prog", "second/prog"},
      {{"noexec", "second"}, "prog", "second/prog"},    // no execute permission
      {{"folder", "second"}, "prog", "second/prog"},    // a folder named like the program
      {{"dangling", "second"}, "prog", "second/prog"},  // a link to nothing
      {{"linked", "second"}, "prog", "linked/prog"},    // a link is followed, its path kept
      {{"noexec", "folder", "empty"}, "prog", std::nullopt},
      {{""}, "prog", std::nullopt},  // only "." (the test folder, which has no prog)
      {{"first"}, "other", std::nullopt},
      {{"first"}, "", std::nullopt},
      {{"first"}, "../first/prog", std::nullopt},  // a path is never searched
  };
  // Makes the test folder the current one, so that the case with an empty entry searches a folder
  // known to have no prog directly in it.
  ScopedCwd cwd(root_);
  for (const auto& c : cases) {
    std::string path;
    for (size_t i = 0; i < c.folders.size(); ++i) {
      if (i > 0) path += ':';
      // Only the separator is written for an empty name, so it remains an empty entry in PATH.
      if (!c.folders[i].empty()) path += at(c.folders[i]);
    }
    std::optional<std::string> want;
    if (c.want) want = at(*c.want);
    EXPECT_EQ(find_in_path(c.name, path), want) << "PATH=" << path << " name=" << c.name;
  }
}

TEST_F(LookupTest, EmptyAndRelativeEntriesAreTheCurrentFolder) {
  ScopedCwd cwd(root_ / "first");
  auto expected = at("first/prog");
  EXPECT_EQ(find_in_path("prog", ""), expected);
  // Two colons in a row enclose an empty entry. The second folder also has a prog, so finding the
  // one in first proves that the empty entry was searched in its turn.
  EXPECT_EQ(find_in_path("prog", at("empty") + "::" + at("second")),
            expected);                                            // between two folders
  EXPECT_EQ(find_in_path("prog", at("empty") + ":"), expected);   // at the end
  EXPECT_EQ(find_in_path("prog", ":" + at("second")), expected);  // at the start
  EXPECT_EQ(find_in_path("prog", "."), expected);
  // The expected path has no dot-dot left in it: the relative entry is resolved against the
  // current folder and tidied.
  EXPECT_EQ(find_in_path("prog", "../second"), at("second/prog"));
}

TEST_F(LookupTest, ReadsPathFromTheEnvironment) {
  {
    test::ScopedEnv path("PATH", (at("empty") + ":" + at("second")).c_str());
    EXPECT_EQ(find_in_path("prog"), at("second/prog"));
  }
  {
    test::ScopedEnv path("PATH", nullptr);
    ScopedCwd cwd(root_ / "first");
    // An unset PATH differs from an empty one: nothing is searched, although the current folder
    // does contain prog.
    EXPECT_EQ(find_in_path("prog"), std::nullopt);
  }
}

TEST_F(LookupTest, AgentBinariesAreOnlyClaudeAndCodex) {
  // The two names that must be refused also exist as executable files, so a miss can only come
  // from the name check, which is case sensitive.
  for (const char* name : {"claude", "codex", "Claude", "git"})
    write_program(root_ / "agents" / name, "#!/bin/sh\n");
  test::ScopedEnv path("PATH", at("agents").c_str());
  EXPECT_EQ(find_agent_binary("claude"), at("agents/claude"));
  EXPECT_EQ(find_agent_binary("codex"), at("agents/codex"));
  EXPECT_EQ(find_agent_binary("Claude"), std::nullopt);
  EXPECT_EQ(find_agent_binary("git"), std::nullopt);
  EXPECT_EQ(find_agent_binary(""), std::nullopt);
}

TEST_F(LookupTest, TheProgramsOwnAgentsComeLastOnThePath) {
  struct Case {
    std::optional<std::string> path;
    std::string want;
  } cases[] = {
      {std::nullopt, "/opt/agents"},
      {"", ":/opt/agents"},  // the empty entry (the current folder) stays
      {"/usr/bin:/bin", "/usr/bin:/bin:/opt/agents"},
      {"/opt/agents:/usr/bin", "/opt/agents:/usr/bin"},
      {"/usr/bin:/opt/agents", "/usr/bin:/opt/agents"},
      {"/usr/bin:/opt/agents/x", "/usr/bin:/opt/agents/x:/opt/agents"},
  };
  // The folder is added only if no entry equals it as a whole, so /opt/agents/x does not count as
  // /opt/agents. An unset PATH gives the folder alone, because a leading colon would bring in the
  // current folder.
  for (const Case& c : cases) {
    std::optional<std::string_view> given;
    if (c.path) given = *c.path;
    EXPECT_EQ(path_with_folder(given, "/opt/agents"), c.want) << c.path.value_or("(unset)");
  }
  // The build links the installed command lines into the resources folder:
  // found there when PATH has none, and after the user's own.
  const std::optional<fs::path> bundled = bundled_agents_dir();
  ASSERT_TRUE(bundled.has_value()) << "no agents folder in the resources folder";
  for (const char* tool : {"claude", "codex"}) {
    EXPECT_EQ(find_in_path(tool, path_with_folder(at("empty"), *bundled)),
              (*bundled / tool).string())
        << tool;
    // Written only after the lookup above, then searched ahead of the bundled folder to show that
    // the user's own copy wins.
    write_program(root_ / "own" / tool, "#!/bin/sh\n");
    EXPECT_EQ(find_in_path(tool, path_with_folder(at("own"), *bundled)), at("own/") + tool) << tool;
  }
}

// A line without an equals sign is dropped, and the listing cannot tell a continued value from a
// new variable: M keeps just "first", while its later line third=x becomes an entry of its own.
TEST(EnvListingTest, SplitsLinesAtTheFirstEquals) {
  struct Case {
    std::string text;
    // The literals with \xff are split because the escape would otherwise take the b after it as
    // another hex digit. EF BF BD is the UTF-8 form of the replacement character U+FFFD.
    EnvPairs want;
  } cases[] = {
      {"A=b=c\nB=\n", {{"A", "b=c"}, {"B", ""}}},
      {"  \n X=1\r\nno equals\nY=2\r\n\n", {{"X", "1"}, {"Y", "2"}}},  // surrounding blanks trimmed
      {"M=first\nsecond line\nthird=x\n", {{"M", "first"}, {"third", "x"}}},
      {"D=1\nD=2\n", {{"D", "1"}, {"D", "2"}}},  // duplicates stay
      {"U=a\xff"
       "b\n",
       {{"U",
         "a\xEF\xBF\xBD"
         "b"}}},  // ill-formed bytes replaced
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_listing(c.text), c.want) << c.text;
}

class LoginShellTest : public test::TempDirTest {};

TEST_F(LoginShellTest, UsesTheShellOfTheUser) {
  auto shell = dir() / "fake-shell";
  auto args = dir() / "args";
  write_program(shell, "#!/bin/sh\necho \"$*\" > '" + args.string() +
                           "'\nprintf 'motd line\\nX=1\\nY=a=b\\n'\n");
  test::ScopedEnv var("SHELL", shell.c_str());
  EXPECT_EQ(login_shell_env(), (EnvPairs{{"X", "1"}, {"Y", "a=b"}}));
  EXPECT_EQ(test::read_file(args), "-lc env\n");
}

TEST_F(LoginShellTest, AFailingShellGivesNothing) {
  auto shell = dir() / "failing-shell";
  write_program(shell, "#!/bin/sh\necho X=1\nexit 1\n");
  test::ScopedEnv var("SHELL", shell.c_str());
  // X=1 was printed before the failure, but output from a shell that exits with an error is not
  // used at all.
  EXPECT_TRUE(login_shell_env().empty());
}

TEST_F(LoginShellTest, FallsBackToBash) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "/no/such/shell"}) {
    test::ScopedEnv var("SHELL", value);
    // The marker is set only in this process, so finding it in the result shows that a shell did
    // run and inherited the caller's environment. An unset, an empty and a missing shell must all
    // get that far.
    test::ScopedEnv marker("MVL_LOGIN_MARKER", "seen");
    auto env = login_shell_env();
    EXPECT_EQ(env_get(env, "MVL_LOGIN_MARKER"), "seen") << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace mvl
