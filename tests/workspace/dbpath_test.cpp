#include "workspace/dbpath.h"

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
      {"/ws", "/ws/./a", true},       // "." drops out
      {"/ws", "/ws//a", true},        // a run of separators counts as one
      {"/ws/", "/ws/a", true},
      {"/ws", "/wsx/a", false},       // wsx is not the component ws
      {"/ws", "/WS/a", false},        // names compare with case
      {"/ws", "/ws\\a", false},       // "\" is part of the name "ws\a"
      {"/ws", "/ws/a\\..\\..", true}, // ... so this is one name, not two ".."
      {"/ws", "ws/a", false},         // a relative path is not inside an absolute root
      {"/ws", "", false},
      {"/", "/a", true},
      {"/", "/", false},
      {"", "/a", false},              // an empty root contains nothing
      {"", "a", false},
      {"ws", "ws/a", false},          // nor does a relative root
      {".", "./a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_within_root(c.root, c.path), c.inside) << c.root << " | " << c.path;
  }
}

TEST(WorkspaceGuard, ComponentsAndEquality) {
  EXPECT_EQ(path_components("/a//b/./c/"), (std::vector<std::string>{"/", "a", "b", "c"}));
  EXPECT_EQ(path_components("./a/../b"), (std::vector<std::string>{".", "a", "..", "b"}));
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
      {ws / "proj" / "new.md", true},             // missing file: its folder is judged
      {ws / "proj" / "a" / "b" / "c.md", true},   // several missing levels
      {ws / "proj", true},
      {ws / "alias" / "x.md", true},              // a link that stays inside
      {ws / "escape" / "x.md", false},            // a link that leads outside
      {ws / "escape", false},
      {ws / "escape" / "deep" / "x.md", false},
      {ws / "file-link", false},                  // a file link to outside
      {ws / "dangling", false},                   // cannot be resolved
      {ws / "proj" / ".." / "proj" / "x", false}, // ".." is refused outright
      {dir() / "outside" / "x.md", false},
      {"proj/x.md", false},                       // relative targets are refused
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

// The BLAKE3 digest of a text as the real b3sum tool computes it.
std::string b3sum_of(const std::string& text) {
  const fs::path input = test::suite_root() / "b3sum-input";
  test::write_file(input, text);
  const std::string command = "b3sum --no-names '" + input.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class IndexLocationTest : public test::TempDirTest {};

TEST_F(IndexLocationTest, KeyIsTheHeadOfTheDigestOfTheCanonicalPath) {
  const fs::path db_root = dir() / "idx";
  test::ScopedEnv env("MVL_DB_ROOT", db_root.c_str());
  const fs::path project = workspace() / "projekt ą";
  fs::create_directories(project);
  fs::create_directory_symlink(project, dir() / "link");

  const std::string canonical = fs::canonical(project).string();
  const std::string digest = b3sum_of(canonical);
  ASSERT_EQ(digest.size(), 64u) << "b3sum output: " << digest;
  const fs::path expected = db_root / digest.substr(0, 16);

  EXPECT_EQ(index_db_dir(project), expected);
  EXPECT_EQ(index_db_dir(project.string() + "/"), expected);
  EXPECT_EQ(index_db_dir(workspace() / "." / "projekt ą"), expected);
  EXPECT_EQ(index_db_dir(dir() / "link"), expected);
  EXPECT_EQ(project_key(project), digest.substr(0, 16));
  EXPECT_EQ(crew_db_path(project), expected / "crew.db");
  EXPECT_FALSE(fs::exists(expected)) << "nothing is created";

  // A folder that does not exist is keyed by its text as given.
  const fs::path missing = workspace() / "missing";
  EXPECT_EQ(index_db_dir(missing), db_root / b3sum_of(missing.string()).substr(0, 16));
  EXPECT_NE(index_db_dir(missing), index_db_dir(missing.string() + "/"));
}

TEST_F(IndexLocationTest, IndexRootFollowsTheEnvironment) {
  const fs::path project = workspace() / "p";
  fs::create_directories(project);
  const std::string key = project_key(project);
  {
    test::ScopedEnv env("MVL_DB_ROOT", nullptr);
    EXPECT_EQ(index_db_dir(project), data_home() / "io.mervoline.desktop" / "db" / key);
  }
  {
    test::ScopedEnv env("MVL_DB_ROOT", "/srv/idx");
    EXPECT_EQ(index_db_dir(project), fs::path("/srv/idx") / key);
  }
}

}  // namespace
}  // namespace mvl
