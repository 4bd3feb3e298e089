#include "workspace/guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceGuard, LexicalCases) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/ws", "/ws", false},          // the root itself
      {"/ws", "/ws/", false},         // a trailing separator adds no component
      {"/ws", "/ws/a", true},         // one component deeper
      {"/ws", "/ws/../ws/a", false},  // a ".." component, though it stays inside
      {"/ws", "/ws/a/..", false},
      {"/ws", "/ws/./a", true},  // "." drops out
      {"/ws", "/ws//a", true},   // a run of separators counts as one
      {"/ws/", "/ws/a", true},
      {"/ws", "/wsx/a", false},        // wsx is not the component ws
      {"/ws", "/WS/a", false},         // names compare with case
      {"/ws", "/ws\\a", false},        // "\" is part of the name "ws\a"
      {"/ws", "/ws/a\\..\\..", true},  // ... so this is one name, not two ".."
      {"/ws", "ws/a", false},          // a relative path is not inside an absolute root
      {"/ws", "", false},
      {"/", "/a", true},
      {"/", "/", false},
      {"", "/a", false},  // an empty root contains nothing
      {"", "a", false},
      {"ws", "ws/a", false},  // nor does a relative root
      {".", "./a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_within_root(c.root, c.path), c.inside) << c.root << " | " << c.path;
  }
}

TEST(WorkspaceGuard, ComponentsAndEquality) {
  EXPECT_EQ(path_components("/a//b/./c/"), (std::vector<std::string>{"/", "a", "b", "c"}));
  // "./a" and "a" name one path: a leading "." drops out like any other.
  EXPECT_EQ(path_components("./a/../b"), (std::vector<std::string>{"a", "..", "b"}));
  EXPECT_TRUE(same_path("./a", "a"));
  EXPECT_TRUE(path_components("").empty());
  EXPECT_TRUE(same_path("/ws/", "/ws"));
  EXPECT_TRUE(same_path("/ws/./p", "/ws//p"));
  EXPECT_FALSE(same_path("/ws", "ws"));
  EXPECT_TRUE(path_starts_with("/ws/p", "/ws"));
  EXPECT_TRUE(path_starts_with("/ws", "/ws/"));
  EXPECT_FALSE(path_starts_with("/wsx", "/ws"));
}

class ResolvedGuardTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(workspace() / "proj");
    fs::create_directories(dir() / "outside");
    fs::create_directory_symlink(dir() / "outside", workspace() / "escape");
    fs::create_directory_symlink(workspace() / "proj", workspace() / "alias");
    fs::create_symlink(dir() / "outside" / "secret.txt", workspace() / "file-link");
    test::write_file(dir() / "outside" / "secret.txt", "x");
    fs::create_symlink(workspace() / "nowhere", workspace() / "dangling");
  }
};

TEST_F(ResolvedGuardTest, LinksOutOfTheWorkspaceAreRefused) {
  const fs::path ws = workspace();
  struct Case {
    fs::path target;
    bool allowed;
  };
  const Case cases[] = {
      {ws / "proj" / "new.md", true},            // missing file: its folder is judged
      {ws / "proj" / "a" / "b" / "c.md", true},  // several missing levels
      {ws / "proj", true},
      {ws / "alias" / "x.md", true},    // a link that stays inside
      {ws / "escape" / "x.md", false},  // a link that leads outside
      {ws / "escape", false},
      {ws / "escape" / "deep" / "x.md", false},
      {ws / "file-link", false},                   // a file link to outside
      {ws / "dangling", false},                    // cannot be resolved
      {ws / "proj" / ".." / "proj" / "x", false},  // ".." is refused outright
      {dir() / "outside" / "x.md", false},
      {"proj/x.md", false},  // relative targets are refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolves_within_root(ws, c.target), c.allowed) << c.target;
  }
  EXPECT_TRUE(resolves_within_root(ws, ws)) << "the root's own folder is inside its resolved self";
  EXPECT_FALSE(resolves_within_root("", ws / "proj"));
  EXPECT_FALSE(resolves_within_root("workspace", ws / "proj"));
  EXPECT_FALSE(resolves_within_root(dir() / "no-such-root", dir() / "no-such-root" / "a"));
}

TEST_F(ResolvedGuardTest, RootGivenThroughALinkIsResolved) {
  fs::create_directory_symlink(workspace(), dir() / "ws-link");
  EXPECT_TRUE(resolves_within_root(dir() / "ws-link", dir() / "ws-link" / "proj" / "a.md"));
  EXPECT_FALSE(resolves_within_root(dir() / "ws-link", dir() / "ws-link" / "escape" / "a.md"));
}

TEST_F(ResolvedGuardTest, CheckWriteTargetAsksBothHalves) {
  EXPECT_TRUE(check_write_target(workspace(), workspace() / "proj" / "a.md").ok());
  const fs::path refused[] = {workspace(), workspace() / "escape" / "a.md",
                              workspace() / "proj" / ".." / "a.md"};
  for (const fs::path& target : refused) {
    const Status status = check_write_target(workspace(), target);
    ASSERT_FALSE(status.ok()) << target;
    EXPECT_EQ(status.error(), "outside_workspace");
  }
}

}  // namespace
}  // namespace mvl
