// The index commands over real project folders and databases.
#include <gtest/gtest.h>

#include "index/index_db.h"
#include "support/app_fixture.h"
#include "workspace/index_location.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::path_args;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, IndexStatusOfANeverIndexedProjectIsEmptyAndCreatesNothing) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  // A project may be named by its folder or by its _project.md. The workspace root is inside the
  // bounds too and gets the same empty status.
  for (const fs::path& named : {alpha, alpha / "_project.md", workspace()}) {
    const Answer answer = call("index_status", path_args("project", named));
    EXPECT_EQ(answer.json, R"({"files":[],"indexed":0,"last":0,"skipped":0})") << named;
  }
  // Asking for the status must not leave a database behind.
  EXPECT_FALSE(fs::exists(index_db_path(alpha)));

  // A folder outside the workspace, a relative path and a path that climbs out with ".." are all
  // refused, by both commands.
  for (const fs::path& outside : {dir(), fs::path("alpha"), workspace() / "../elsewhere"}) {
    EXPECT_EQ(call("index_status", path_args("project", outside)).error_text(),
              "outside_workspace");
    EXPECT_EQ(call("generate_index", path_args("project", outside)).error_text(),
              "outside_workspace");
  }
}

TEST_F(ShellTest, GenerateIndexCreatesTheDatabaseAndWritesTheMap) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  const Answer answer = call("generate_index", path_args("project", alpha / "_project.md"));
  ASSERT_TRUE(answer.ok) << answer.json;
  // Although _project.md was passed, the map goes into the folder that holds it, and the answer is
  // the map's path.
  EXPECT_EQ(value_of(answer), (alpha / "index.md").string());
  EXPECT_TRUE(fs::exists(index_db_path(alpha)));
  EXPECT_TRUE(fs::exists(alpha / "index.md"));
  // Now indexed (empty): the status comes from the database.
  EXPECT_TRUE(value_of(call("index_status", path_args("project", alpha))).contains("files"));

  // A project folder that is a link out of the workspace gets no map.
  make_project(dir(), "elsewhere");
  // The link's own path lies in the workspace and only its target is outside. Comparing the path
  // text alone would let the map be written there.
  fs::create_directory_symlink(dir() / "elsewhere", workspace() / "linked");
  EXPECT_EQ(call("generate_index", path_args("project", workspace() / "linked")).error_text(),
            "outside_workspace");
  EXPECT_FALSE(fs::exists(dir() / "elsewhere/index.md"));
}

TEST_F(ShellTest, FileNeighborsNeedsAWorkspaceAndAnswersEmptyOutsideProjects) {
  use_workspace(workspace() / "missing");
  EXPECT_EQ(call("file_neighbors", path_args("path", workspace() / "a.md")).error_text(),
            "no_workspace");

  use_workspace(workspace());
  write_file(workspace() / "loose/a.md", "# A\n");
  // A file inside the workspace that belongs to no project gets an empty answer, not an error.
  EXPECT_EQ(call("file_neighbors", path_args("path", workspace() / "loose/a.md")).json,
            R"({"backlinks":[],"belongs_to":null,"related_to":[]})");

  // A project outside the workspace is neither read nor given an index.
  const fs::path outside = make_project(dir(), "outside");
  write_file(outside / "a.md", "# A\n");
  // Names the same file twice, directly and by climbing out of the workspace.
  for (const fs::path& p : {outside / "a.md", workspace() / "../outside/a.md"}) {
    EXPECT_EQ(call("file_neighbors", path_args("path", p)).error_text(), "outside_workspace") << p;
  }
  EXPECT_FALSE(fs::exists(index_db_dir(outside)));
}

TEST_F(ShellTest, FileNeighborsReadsTheLinksOfAnIndexedFile) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  write_file(alpha / "notes/topic.md", "---\ntype: topic\ntitle: Topic\n---\n# Topic\n");
  write_file(alpha / "notes/old.md", "---\ntype: topic\nstate: archived\n---\n# Old\n");
  // This file links to topic three times, once in the front matter and twice in the text, and
  // names an archived file as its parent. Both cases matter for the checks below.
  write_file(alpha / "notes/a.md",
             "---\ntype: note\nbelongs_to: \"[[old]]\"\nrelated_to: [\"[[topic]]\"]\n---\n"
             "# A\n\nSee [[topic]] and [[topic]].\n");
  write_file(alpha / "notes/b.md", "---\ntype: note\n---\n# B\n\nAbout [[a]].\n");
  // Before setup() has run, the state that rebuild_index needs is not registered, so the command
  // fails instead of queueing work.
  ASSERT_TRUE(call("rebuild_index", path_args("project", alpha))
                  .error_text()
                  .starts_with("state not managed"));
  ASSERT_TRUE(app().setup().ok());
  // Setup starts the indexing in the background. Reading the neighbors before this event could
  // find an index that is not filled yet.
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(60)));

  const json::Value n = value_of(call("file_neighbors", path_args("path", alpha / "notes/a.md")));
  EXPECT_TRUE(n["belongs_to"].is_null()) << n;  // its only belongs_to target is archived
  ASSERT_EQ(n["related_to"].size(), 1u) << n;   // three links to one file
  EXPECT_EQ(n["related_to"][0]["rel_path"], "notes/topic.md");
  // The link was written in b.md, so this entry comes from the text of another file, not from a.md
  // itself.
  ASSERT_EQ(n["backlinks"].size(), 1u) << n;
  EXPECT_EQ(n["backlinks"][0]["rel_path"], "notes/b.md");
}

TEST_F(ShellTest, RebuildIndexQueuesTheProjectOfItsProjectFile) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  ASSERT_TRUE(app().setup().ok());
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(60)));  // the start job
  // The command answers null as soon as the job is queued; the end of the work shows only in the
  // event.
  EXPECT_EQ(call("rebuild_index", path_args("project", alpha / "_project.md")).json, "null");
  // The count covers the whole test, so 2 means the start job and this rebuild.
  ASSERT_TRUE(events_.wait_for("index-updated", 2, std::chrono::seconds(60)));
  // Both events name the project folder, even though the command was given _project.md.
  for (const json::Value& p : events_.payloads("index-updated"))
    EXPECT_EQ(p["project"], alpha.string());
  EXPECT_EQ(call("rebuild_index", path_args("project", dir())).error_text(), "outside_workspace");
}

}  // namespace
}  // namespace mvl
