// The index commands and the workspace commands, called through the
// dispatcher over real folders and databases.
#include <gtest/gtest.h>

#include "index/mvl_index.h"
#include "shell/index_commands.h"
#include "shell/shell_fixture.h"
#include "workspace/linked_roots.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::ShellTest;
using test::write_file;

// Builds an argument object with one key; the JSON writer escapes characters in the path that a
// hand-joined string would leave bare.
std::string args(std::string_view key, const fs::path& value) {
  json::Value v = json::Value::object();
  v[std::string(key)] = value.string();
  return json::dump_compact(v);
}

TEST_F(ShellTest, IndexStatusOfANeverIndexedProjectIsEmptyAndCreatesNothing) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  // A project may be named by its folder or by its project file, and the workspace itself is
  // accepted too.
  for (const fs::path& named : {alpha, alpha / "_project.md", workspace()}) {
    const Answer answer = call("index_status", args("project", named));
    EXPECT_EQ(answer.json, R"({"files":[],"indexed":0,"last":0,"skipped":0})") << named;
  }
  // Asking for the status must not create the database, not even an empty one.
  EXPECT_FALSE(fs::exists(index_db_path(alpha)));

  // Three ways to be outside: a folder that isn't under the workspace, a relative path even though
  // a project of that name exists, and a path that starts inside but climbs out through `..`.
  for (const fs::path& outside : {dir(), fs::path("alpha"), workspace() / "../elsewhere"}) {
    EXPECT_EQ(call("index_status", args("project", outside)).error_text(), "outside_workspace");
    EXPECT_EQ(call("generate_index", args("project", outside)).error_text(), "outside_workspace");
  }
}

TEST_F(ShellTest, GenerateIndexCreatesTheDatabaseAndWritesTheMap) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  const Answer answer = call("generate_index", args("project", alpha / "_project.md"));
  ASSERT_TRUE(answer.ok) << answer.json;
  // The project file given as argument stands for its folder, and the answer is the path of the
  // written map.
  EXPECT_EQ(value_of(answer), (alpha / "index.md").string());
  EXPECT_TRUE(fs::exists(index_db_path(alpha)));
  EXPECT_TRUE(fs::exists(alpha / "index.md"));
  // Now indexed (empty): the status comes from the database.
  EXPECT_TRUE(value_of(call("index_status", args("project", alpha))).contains("files"));

  // A project folder that is a link out of the workspace gets no map.
  make_project(dir(), "elsewhere");
  // The link's own path lies inside the workspace, so comparing the path's text alone would let it
  // through; the refusal depends on where the link leads.
  fs::create_directory_symlink(dir() / "elsewhere", workspace() / "linked");
  EXPECT_EQ(call("generate_index", args("project", workspace() / "linked")).error_text(),
            "outside_workspace");
  EXPECT_FALSE(fs::exists(dir() / "elsewhere/index.md"));
}

// A configured workspace whose folder doesn't exist counts as no workspace, while an existing file
// that belongs to no project is no error and gets empty lists.
TEST_F(ShellTest, FileNeighborsNeedsAWorkspaceAndAnswersEmptyOutsideProjects) {
  use_workspace(workspace() / "missing");
  EXPECT_EQ(call("file_neighbors", args("path", workspace() / "a.md")).error_text(), "no_workspace");

  use_workspace(workspace());
  write_file(workspace() / "loose/a.md", "# A\n");
  EXPECT_EQ(call("file_neighbors", args("path", workspace() / "loose/a.md")).json,
            R"({"backlinks":[],"belongs_to":null,"related_to":[]})");
}

TEST_F(ShellTest, FileNeighborsReadsTheLinksOfAnIndexedFile) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  write_file(alpha / "notes/topic.md", "---\ntype: topic\ntitle: Topic\n---\n# Topic\n");
  write_file(alpha / "notes/old.md", "---\ntype: topic\nstate: archived\n---\n# Old\n");
  write_file(alpha / "notes/a.md",
             "---\ntype: note\nbelongs_to: \"[[old]]\"\nrelated_to: [\"[[topic]]\"]\n---\n"
             "# A\n\nSee [[topic]] and [[topic]].\n");
  write_file(alpha / "notes/b.md", "---\ntype: note\n---\n# B\n\nAbout [[a]].\n");
  // Before setup there is no index queue to take the job, so the rebuild is refused and the
  // indexing below comes from setup's start job alone.
  ASSERT_TRUE(call("rebuild_index", args("project", alpha)).error_text().starts_with("state not managed"));
  ASSERT_TRUE(app().setup().ok());
  // The neighbours are read from the index, so the query has to wait until the job has finished.
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(60)));

  const json::Value n = value_of(call("file_neighbors", args("path", alpha / "notes/a.md")));
  // An archived target is left out of the answer rather than shown with its state.
  EXPECT_TRUE(n["belongs_to"].is_null()) << n;  // its only belongs_to target is archived
  ASSERT_EQ(n["related_to"].size(), 1u) << n;   // three links to one file
  EXPECT_EQ(n["related_to"][0]["rel_path"], "notes/topic.md");
  // The backlink comes from the plain body text of b.md, which names no relation in its front
  // matter.
  ASSERT_EQ(n["backlinks"].size(), 1u) << n;
  EXPECT_EQ(n["backlinks"][0]["rel_path"], "notes/b.md");
}

TEST_F(ShellTest, RebuildIndexQueuesTheProjectOfItsProjectFile) {
  use_workspace(workspace());
  const fs::path alpha = make_project(workspace(), "alpha");
  ASSERT_TRUE(app().setup().ok());
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(60)));  // the start job
  // The answer `null` says only that the job was queued; the event tells when it is done.
  EXPECT_EQ(call("rebuild_index", args("project", alpha / "_project.md")).json, "null");
  // The count runs from the start of the test: one event from the start job plus one from this
  // rebuild makes 2.
  ASSERT_TRUE(events_.wait_for("index-updated", 2, std::chrono::seconds(60)));
  for (const json::Value& p : events_.payloads("index-updated")) EXPECT_EQ(p["project"], alpha.string());
  EXPECT_EQ(call("rebuild_index", args("project", dir())).error_text(), "outside_workspace");
}

TEST_F(ShellTest, WorkspaceCommandsGuardTheirPaths) {
  use_workspace(workspace() / "missing");
  for (const char* name : {"scaffold_workspace", "paths_exist", "create_folder", "scaffold_project"}) {
    // One argument text serves all four commands, since keys that a command doesn't take are
    // ignored.
    EXPECT_EQ(call(name, R"({"paths":[],"name":"x"})").error_text(), "no_workspace") << name;
  }
  // Unlike the commands above, these reading commands answer with an empty value when the
  // workspace is missing.
  EXPECT_EQ(call("get_workspace").json, "null");
  EXPECT_EQ(call("analyze_workspace").json, R"({"files":[],"lint":[],"projects":[]})");
  EXPECT_EQ(call("all_tasks").json, "[]");

  use_workspace(workspace());
  write_file(workspace() / "a.md", "x");
  for (const char* name : {"folder_detail", "list_dir", "read_tasks"}) {
    EXPECT_EQ(call(name, args("path", dir())).error_text(), "outside_workspace") << name;
    // The first `..` cancels `x` and the second leaves the workspace, so the path ends beside it
    // although it begins inside.
    EXPECT_EQ(call(name, args("path", workspace() / "x/../../y")).error_text(), "outside_workspace");
  }
  EXPECT_EQ(call("folder_detail", args("path", workspace() / "a.md")).error_text(), "not_a_folder");
  EXPECT_EQ(call("set_workspace", args("path", workspace() / "a.md")).error_text(), "not_a_folder");

  const json::Value flags = value_of(call(
      "paths_exist", R"({"paths":["a.md",")" + workspace().string() + R"(",")" +
                         (workspace() / "a.md").string() + R"("]})"));
  // Only the absolute path of a file gives true. The relative `a.md` is not looked up in the
  // workspace, where it does exist, and the workspace folder gives false because it isn't a file.
  EXPECT_EQ(flags, json::Value({false, false, true}));
}

TEST_F(ShellTest, WorkspaceCommandsDoTheirWork) {
  const fs::path ws = workspace();
  use_workspace(ws);
  // The name is cleaned before it becomes a folder: the outer spaces and the colon go, so ` Q3:
  // plan ` gives `Q3 plan`, which the steps below rely on.
  EXPECT_EQ(value_of(call("scaffold_project", R"({"name":" Q3: plan "})")), (ws / "Q3 plan").string());
  EXPECT_TRUE(fs::exists(ws / "Q3 plan/TASKS.md"));
  // A freshly scaffolded project has nothing to fix, so the list is empty.
  EXPECT_EQ(value_of(call("fix_project", args("path", ws / "Q3 plan/_project.md"))), json::Value::array());

  // A list of tools limits which guide files are written: `codex` alone gives AGENTS.md and no
  // CLAUDE.md. The null passed next sets no such limit, and CLAUDE.md appears.
  ASSERT_TRUE(call("scaffold_workspace", R"({"tools":["codex"]})").ok);
  EXPECT_TRUE(fs::exists(ws / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(ws / "CLAUDE.md"));
  ASSERT_TRUE(call("scaffold_workspace", R"({"tools":null})").ok);
  EXPECT_TRUE(fs::exists(ws / "CLAUDE.md"));

  // Replaces the scaffolded task file, so all_tasks must find exactly this one task; the assignee
  // is read from the backticked mention without its `@`.
  write_file(ws / "Q3 plan/TASKS.md", "## Todo\n- [ ] Write `@ola` brief\n");
  EXPECT_EQ(value_of(call("read_tasks", args("path", ws / "Q3 plan/TASKS.md")))["columns"][0]["tasks"][0]["assignee"],
            "ola");
  EXPECT_EQ(value_of(call("all_tasks")).size(), 1u);

  const json::Value listing = value_of(call("list_dir", args("path", ws)));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing[0]["kind"], "file");  // files before folders

  // Linked roots: added to two projects, removed from all of them at once.
  make_project(ws, "beta");
  const fs::path repo = dir() / "repo";
  fs::create_directories(repo);
  ASSERT_TRUE(call("add_linked_root", R"({"path":")" + repo.string() + R"(","project":"Q3 plan"})").ok);
  ASSERT_TRUE(call("add_linked_root", R"({"path":")" + repo.string() + R"(","project":"beta"})").ok);
  EXPECT_EQ(value_of(call("list_linked_roots")).size(), 2u);
  // The root was added under its plain path and is removed under its canonical one, so both must
  // mean the same root even if the temporary folder lies behind a link. The null project stands
  // for all projects.
  ASSERT_TRUE(call("remove_linked_root", R"({"path":")" + fs::canonical(repo).string() + R"(","project":null})").ok);
  EXPECT_EQ(call("list_linked_roots").json, "[]");

  ASSERT_TRUE(call("set_ui_locale", R"({"locale":"EN"})").ok);
  // The call succeeds, but `EN` in capitals is not stored as given: the saved locale is `pl`.
  EXPECT_EQ(load_config().ui_locale, std::optional<std::string>("pl"));
  EXPECT_EQ(call("set_digest_interval", R"({"hours":12})").error_text(), "bad_interval");
  ASSERT_TRUE(call("set_digest_interval", R"({"hours":3})").ok);
  EXPECT_EQ(load_config().digest_interval_hours, 3u);
  ASSERT_TRUE(call("set_crew_sync_enabled", R"({"enabled":true})").ok);
  EXPECT_TRUE(load_config().crew_sync_enabled);
  // The refused interval of 12 and the crew sync switch send no such event, which keeps the count
  // at 2.
  EXPECT_EQ(events_.count("background-changed"), 2u);  // the locale and the interval

  ASSERT_TRUE(call("set_workspace", args("path", ws / "beta")).ok);
  // Comparing the whole list also shows that no earlier step in this test announced a change of
  // workspace.
  EXPECT_EQ(events_.payloads("workspace-changed"), std::vector<json::Value>{(ws / "beta").string()});
}

}  // namespace
}  // namespace mvl
