/*
 * Checks the registry that links folders outside a workspace to projects inside it. It is a JSON
 * file in the workspace, and an add loads it, checks the folder and the project, and writes the
 * changed list back under a lock. Lookups take a loaded list and a path and return the projects of
 * the deepest root that covers it. Most tests go through the file on disk, since the fixture's
 * roots() reads it again at each call.
 */
#include "workspace/linked_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

class LinkedRootsTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A folder counts as a project because it holds a `_project.md`. The folder "no-marker" goes
    // without one so that the refusal of such a folder can be tested.
    for (const char* name : {"alpha", "beta"})
      test::write_file(workspace() / name / "_project.md", "---\n");
    fs::create_directories(workspace() / "no-marker");
    fs::create_directories(repo());
  }
  fs::path repo() const { return dir() / "repos" / "app"; }
  fs::path registry() const { return workspace() / ".mervoline" / "linked-roots.json"; }
  std::vector<LinkedRoot> roots() const { return load_linked_roots(workspace()); }
};

TEST_F(LinkedRootsTest, FirstAddCreatesTheRegistry) {
  EXPECT_TRUE(roots().empty());
  ASSERT_TRUE(register_linked_root(workspace(), repo(), "alpha").ok());
  // The bytes are compared in full: two-space indent, "path" before "project", and no newline at
  // the end.
  EXPECT_EQ(test::read_file(registry()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"roots\": [\n"
            "    {\n"
            "      \"path\": \"" +
                fs::canonical(repo()).string() +
                "\",\n"
                "      \"project\": \"alpha\"\n"
                "    }\n"
                "  ]\n"
                "}");
  EXPECT_FALSE(fs::exists(workspace() / ".mervoline" / "linked-roots.json.tmp"));

  ASSERT_TRUE(save_linked_roots(workspace(), {}).ok());
  EXPECT_EQ(test::read_file(registry()), "{\n  \"version\": 1,\n  \"roots\": []\n}");
}

TEST_F(LinkedRootsTest, StoredPathIsCanonical) {
  fs::create_directory_symlink(repo(), dir() / "repo-link");
  // Both the link and the "." must be resolved before storing, or one folder could be registered
  // under several spellings.
  ASSERT_TRUE(register_linked_root(workspace(), dir() / "repo-link" / ".", "alpha").ok());
  ASSERT_EQ(roots().size(), 1u);
  EXPECT_EQ(roots()[0].path, fs::canonical(repo()));
}

TEST_F(LinkedRootsTest, ReAddMovesToTheEndAndPairsAreUnique) {
  const fs::path other = dir() / "repos" / "lib";
  fs::create_directories(other);
  const fs::path app = fs::canonical(repo());
  const fs::path lib = fs::canonical(other);
  ASSERT_TRUE(register_linked_root(workspace(), repo(), "alpha").ok());
  ASSERT_TRUE(register_linked_root(workspace(), other, "alpha").ok());
  // The pair of app and alpha is already first in the list, so adding it again removes the old
  // entry and appends a new one. Order therefore follows the latest add.
  ASSERT_TRUE(register_linked_root(workspace(), repo(), "alpha").ok());
  EXPECT_EQ(roots(), (std::vector<LinkedRoot>{{lib, "alpha"}, {app, "alpha"}}));
  // Uniqueness covers folder and project together: the same folder under another project is a
  // second entry, and the older one keeps its place.
  ASSERT_TRUE(register_linked_root(workspace(), repo(), "beta").ok());
  EXPECT_EQ(roots(), (std::vector<LinkedRoot>{{lib, "alpha"}, {app, "alpha"}, {app, "beta"}}));
}

TEST_F(LinkedRootsTest, ChecksComeInOrderWithTheirTexts) {
  test::write_file(dir() / "plain.txt", "x");
  // This folder lies beside the workspace and does hold a `_project.md`, so "../stray" would lead
  // to a real project if the name were simply joined to the workspace path. It must still be
  // refused.
  test::write_file(workspace() / ".." / "stray" / "_project.md", "---\n");
  struct Case {
    fs::path folder;
    std::string project;
    std::string error;
  };
  // The first case is wrong in both folder and project and reports the folder, which shows that
  // the folder is checked first. The workspace itself counts as inside the workspace. Project
  // names are repeated in the message exactly as given, even when empty.
  const Case cases[] = {
      {dir() / "nope", "no-such-project", "path_missing"},
      {dir() / "plain.txt", "alpha", "not_a_folder"},
      {workspace(), "alpha", "repo_inside_workspace"},
      {workspace() / "alpha", "alpha", "repo_inside_workspace"},
      {repo(), "no-marker", "Projekt \u201Eno-marker\" nie istnieje w workspace"},
      {repo(), "gamma", "Projekt \u201Egamma\" nie istnieje w workspace"},
      {repo(), "../stray", "Projekt \u201E../stray\" nie istnieje w workspace"},
      {repo(), "", "Projekt \u201E\" nie istnieje w workspace"},
  };
  for (const Case& c : cases) {
    const Status status = register_linked_root(workspace(), c.folder, c.project);
    ASSERT_FALSE(status.ok()) << c.folder;
    EXPECT_EQ(status.error(), c.error) << c.folder << " " << c.project;
  }
  EXPECT_FALSE(fs::exists(registry())) << "a refused add writes nothing";
}

TEST_F(LinkedRootsTest, InvalidRegistriesLoadEmpty) {
  const std::string app = fs::canonical(repo()).string();
  // One defect rejects the whole registry: a missing or mistyped field, a repeated key at either
  // level, or text after the closing brace. The version must fit 32 unsigned bits, so -1 fails and
  // so does 4294967296, which is one above the largest value.
  const std::string cases[] = {
      R"({"roots": []})",
      "{\"version\": 1, \"roots\": [{\"path\": \"" + app + "\"}]}",
      "{\"version\": 1, \"roots\": [{\"path\": 5, \"project\": \"alpha\"}]}",
      "{\"version\": -1, \"roots\": []}",
      "{\"version\": 4294967296, \"roots\": []}",
      "{\"version\": 1, \"version\": 1, \"roots\": []}",
      "{\"version\": 1, \"roots\": [{\"path\": \"/a\", \"project\": \"a\", \"project\": \"b\"}]}",
      "{\"version\": 1, \"roots\": []} x",
      "not json",
  };
  for (const std::string& text : cases) {
    test::write_file(registry(), text);
    EXPECT_TRUE(roots().empty()) << text;
  }
  // The file still holds "not json" here. An add treats it as an empty list and replaces it, so
  // the new entry is the only one afterwards.
  ASSERT_TRUE(register_linked_root(workspace(), repo(), "beta").ok());
  EXPECT_EQ(roots(), (std::vector<LinkedRoot>{{fs::canonical(repo()), "beta"}}));

  // Any version number and unknown keys are accepted.
  test::write_file(
      registry(),
      R"({"version": 7, "extra": {"a": [1]}, "roots": [{"path": "/r", "project": "p", "note": null}]})");
  EXPECT_EQ(roots(), (std::vector<LinkedRoot>{{"/r", "p"}}));
}

TEST_F(LinkedRootsTest, SaveFailures) {
  test::write_file(workspace() / ".mervoline", "a file where the folder belongs");
  const Status blocked = save_linked_roots(workspace(), {{"/r", "p"}});
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().ends_with(")")) << blocked.error();
  // The blocking file has to go first, because the next save needs to create a folder of that
  // name.
  fs::remove(workspace() / ".mervoline");

  ASSERT_TRUE(save_linked_roots(workspace(), {{"/r", "p"}}).ok());
  const std::string before = test::read_file(registry());
  // The byte 0xFE cannot occur in UTF-8, so this path has no JSON form. The save must fail before
  // it touches the registry, and the comparison below proves that the earlier content survives.
  const Status bad = save_linked_roots(workspace(), {{std::string("/r/\xfe"), "p"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_file(registry()), before);
}

TEST(LinkedRootLookup, DeepestRootWins) {
  const std::vector<LinkedRoot> roots = {
      {"/src/r", "a"}, {"/src/r/app", "b"}, {"/src/r/app", "c"}, {"/src/other", "d"}};
  struct Case {
    const char* path;
    std::vector<std::string> projects;
  };
  const Case cases[] = {
      {"/src/r/app/src/main.cpp", {"b", "c"}},  // both links of the deepest folder, in list order
      {"/src/r/app", {"b", "c"}},
      {"/src/r/docs", {"a"}},
      {"/src/r", {"a"}},
      {"/src/rx/app", {}},  // components, not text prefixes
      {"/src", {}},
  };
  for (const Case& c : cases) {
    // This workspace path does not exist and none of the cases lie under it, so the rule for paths
    // inside the workspace stays out of play.
    EXPECT_EQ(linked_roots_for_path("/no/such/workspace", roots, c.path), c.projects) << c.path;
  }
  // Unlike the lookup above, this returns the covering roots at every depth: "/src/r" once and
  // "/src/r/app" twice, once for each of its links.
  EXPECT_EQ(paths_covering(roots, "/src/r/app/x").size(), 3u);
  EXPECT_TRUE(linked_root_projects({}).empty());
}

TEST_F(LinkedRootsTest, PathsInsideTheWorkspaceBelongToNoLinkedProject) {
  // A stored root that contains the workspace (written by hand).
  const std::vector<LinkedRoot> roots = {{fs::canonical(dir()), "alpha"}};
  // The stored root covers these paths too, but being inside the workspace is decided first. Only
  // the folder outside it gets the project.
  EXPECT_TRUE(linked_roots_for_path(workspace(), roots, workspace() / "alpha").empty());
  EXPECT_TRUE(linked_roots_for_path(workspace(), roots, workspace()).empty());
  EXPECT_EQ(linked_roots_for_path(workspace(), roots, repo()), std::vector<std::string>{"alpha"});
}

TEST_F(LinkedRootsTest, ConcurrentAddsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  for (int t = 0; t < kThreads; ++t) {
    // The folders must exist before the threads start, since an add refuses a missing one. Names
    // cannot collide because i stays below 100: thread 3 with i = 7 makes "307".
    for (int i = 0; i < kEach; ++i)
      fs::create_directories(dir() / "many" / std::to_string(t * 100 + i));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([this, t] {
      // Half the threads name the workspace with a trailing separator: the
      // same workspace, so the same lock.
      const fs::path ws = t % 2 == 0 ? workspace() : fs::path(workspace().string() + "/");
      for (int i = 0; i < kEach; ++i) {
        const Status added = register_linked_root(ws, dir() / "many" / std::to_string(t * 100 + i),
                                                  t % 3 ? "alpha" : "beta");
        EXPECT_TRUE(added.ok()) << added.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each add reads, changes and rewrites the whole file. Without a common lock, two threads could
  // start from the same list and one entry would vanish, leaving fewer than 80.
  EXPECT_EQ(roots().size(), static_cast<std::size_t>(kThreads * kEach));

  // update_linked_roots takes the same lock for removals.
  ASSERT_TRUE(update_linked_roots(workspace(), [](std::vector<LinkedRoot>& list) {
                // The callback edits the loaded list in place. Threads 0, 3 and 6 added under
                // "beta", so 30 entries go and 50 remain.
                std::erase_if(list, [](const LinkedRoot& r) { return r.project == "beta"; });
                return true;
              }).ok());
  for (const LinkedRoot& root : roots()) EXPECT_EQ(root.project, "alpha");
}

}  // namespace
}  // namespace mvl
