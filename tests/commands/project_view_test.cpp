/*
 * Calls project_detail, project_backlinks and bootstrap_status by name and compares their JSON
 * answers. The first two are tested on small trees of Markdown files written beneath the
 * workspace, the third on progress state set directly in the running app. Paths outside the
 * workspace must be refused, and a workspace folder that is missing has its own answer for each
 * command tested with it. Pointing the app at such a folder changes what later calls see, so the
 * tests do it last.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "curation/bootstrap_progress.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::path_args;
using test::write_file;

class ProjectViewTest : public test::WorkspaceShellTest {
 protected:
  // Only builds the path; a test has to create the folder or write into it first.
  fs::path project() const { return workspace() / "Alpha"; }
};

TEST_F(ProjectViewTest, DetailOfFolderAndOfProjectFileAgree) {
  // The milestone list mixes three forms: a date with a label, text without a date, and a bare
  // date. The answer below has two entries: "someday" is dropped, and the bare 2025-04-01 gets the
  // default label.
  write_file(project() / "_project.md",
             "---\ntitle: Alpha\nstatus: Active\ndescription: The brief\n"
             "milestones: [2025-03-01 — Launch, someday, 2025-04-01]\n"
             "team_id: 12\ncloud_id: -5\ncuration: on\n---\n");
  write_file(project() / "TASKS.md", "## Todo\n- [ ] Write [[plan]]\n");
  write_file(project() / "STATUS.md", "## Changed\n- one\n## Next\n- two\n");
  write_file(project() / "README.md", "readme");
  write_file(project() / "CLAUDE.md", "agent");
  // This file and b.md spell the status `review` and `Review`; filesToReview is 1 below, so the
  // two spellings are not treated alike.
  write_file(project() / "notes/a.md", "---\nstatus: review\nauthor: ola\ntags: [x, y]\n---\n");
  write_file(project() / "notes/b.md", "---\nstatus: Review\n---\n");
  // Neither this dot file nor deep.md, one folder further down in sources, may appear in the file
  // list.
  write_file(project() / "notes/.hidden.md", "x");
  write_file(project() / "sources/sub/deep.md", "x");
  write_file(project() / "sources/report.md", "x");
  write_file(project() / "deliverables/report.pdf", "x");
  write_file(project() / "deliverables/alone.pdf", "x");
  write_file(project() / "deliverables/plan.docx", "x");
  // A fact file says its statement under its front matter, then its quote.
  write_file(project() / "knowledge/Fact.md",
             "---\nkind: fact\nvisibility: team\n---\n\nRaport   roczny składamy do 15 marca.\n\n> "
             "cytat\n");
  write_file(project() / "knowledge/Note.MD", "x");
  write_file(project() / ".mervoline/knowledge/secret.md",
             "---\ntitle: Hasło do drukarni\n---\nx\n");
  write_file(project() / ".mervoline/knowledge/empty.md",
             "---\nkind: fact\n---\n\n> only a quote\n");
  // The spaces and the newline around the number must not matter: owner_user_id is expected as 42.
  write_file(project() / ".mervoline/owner", " 42\n");
  // The file is empty, so its presence alone has to make `moved` true.
  write_file(project() / ".mervoline/moved", "");

  const json::Value by_folder = value_of(call("project_detail", path_args("path", project())));
  const json::Value by_file =
      value_of(call("project_detail", path_args("path", project() / "_project.md")));
  EXPECT_EQ(by_folder, by_file);

  const json::Value& meta = by_folder["meta"];
  EXPECT_EQ(meta["title"], "Alpha");
  EXPECT_EQ(meta["status"], "Active");
  EXPECT_EQ(meta["brief"], "The brief");
  // The front matter names no owner, and the id in .mervoline/owner does not fill this field; it
  // comes back as owner_user_id.
  EXPECT_TRUE(meta["owner"].is_null());
  EXPECT_EQ(meta["milestones"], json::Value::parse(R"([{"date":"2025-03-01","label":"Launch"},
                                                       {"date":"2025-04-01","label":"Kamień milowy"}])"));
  EXPECT_EQ(meta["team_id"], 12);
  EXPECT_EQ(meta["cloud_id"], -5);
  EXPECT_EQ(meta["owner_user_id"], 42);
  EXPECT_EQ(meta["moved"], true);
  EXPECT_EQ(meta["no_access"], false);
  EXPECT_EQ(meta["curation"], true);
  EXPECT_EQ(meta["team_fact_files"], json::Value::parse(R"(["Fact"])"));
  EXPECT_EQ(meta["team_facts"], 1);
  // The run of spaces after "Raport" is folded to one, and the quote below the statement is left
  // out.
  EXPECT_EQ(meta["team_fact_titles"],
            json::Value::parse(R"(["Raport roczny składamy do 15 marca."])"));
  // Names and titles are parallel arrays, so both must keep the same order: "empty" first, then
  // "secret" with its title.
  EXPECT_EQ(meta["private_facts"], json::Value::parse(R"(["empty", "secret"])"));
  // A file that says nothing keeps its stem as its title.
  EXPECT_EQ(meta["private_fact_titles"], json::Value::parse(R"(["empty", "Hasło do drukarni"])"));
  // Pins the whole set of keys, so a field added to or dropped from meta has to be changed here
  // too.
  EXPECT_EQ(meta.size(), 18u);

  std::vector<std::string> names;
  for (const auto& f : by_folder["files"])
    names.push_back(f["group"].get<std::string>() + "/" + f["name"].get<std::string>());
  // Sorted here, so this check does not depend on the order in which the command lists files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deliverables/alone.pdf", "deliverables/plan.docx",
                                             "deliverables/report.pdf", "notes/a.md", "notes/b.md",
                                             "root/README.md", "sources/report.md"}));
  EXPECT_EQ(by_folder["filesToReview"], 1);
  // report.pdf has its Markdown twin in sources; plan.docx is linked by a task.
  EXPECT_EQ(by_folder["orphans"],
            json::Value::parse(R"([{"name":"alone.pdf","path":")" +
                               (project() / "deliverables/alone.pdf").string() + R"("}])"));
  EXPECT_EQ(by_folder["status_sections"]["changed"], json::Value::parse(R"(["one"])"));
  EXPECT_EQ(by_folder["tasks"]["columns"][0]["title"], "Todo");

  // Keys in ascending byte order on the wire.
  const auto answer = call("project_detail", path_args("path", project()));
  // Searches the raw text, where the order of keys is visible. The closing quote keeps "files"
  // from matching at "filesToReview".
  EXPECT_LT(answer.json.find("\"files\""), answer.json.find("\"filesToReview\""));
  EXPECT_LT(answer.json.find("\"filesToReview\""), answer.json.find("\"health\""));
}

TEST_F(ProjectViewTest, DetailWithoutProjectFileAndGuard) {
  fs::create_directories(project());
  // This project file lies in the parent of Alpha, so none of it may show up in Alpha's view. Its
  // milestones are a plain string, not a list, and give an empty list when the root itself is
  // asked for.
  write_file(workspace() / "_project.md", "---\nmilestones: 2025-03-01 Launch\n---\n");
  const json::Value view = value_of(call("project_detail", path_args("path", project())));
  for (const char* key :
       {"title", "status", "owner", "deadline", "brief", "sharing", "team_id", "cloud_id"})
    EXPECT_TRUE(view["meta"][key].is_null()) << key;
  EXPECT_TRUE(view["meta"]["milestones"].empty());
  EXPECT_EQ(view["meta"]["curation"], false);
  EXPECT_EQ(view["health"]["missing"][0]["code"], "missing_project");
  EXPECT_TRUE(view["tasks"]["columns"].empty());

  const json::Value root_view = value_of(call("project_detail", path_args("path", workspace())));
  EXPECT_TRUE(root_view["meta"]["milestones"].empty());

  // The second path begins with the workspace's own path but climbs to its parent, so comparing
  // the leading text would not be enough to refuse it.
  for (const fs::path& p : {dir() / "elsewhere", workspace() / "Alpha/../.."}) {
    const auto refused = call("project_detail", path_args("path", p));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, "\"outside_workspace\"");
  }
}

TEST_F(ProjectViewTest, BacklinksListEachLinkingFileOnce) {
  write_file(project() / "notes/Plan.md", "self [[plan]]");
  // Links twice, once with spaces and a capital, yet must be listed once. The page's link to
  // itself, the longer word "planning", and the files in _archive and .hidden must not be listed
  // at all.
  write_file(workspace() / "a.md", "[[plan]] and again [[ Plan ]]");
  write_file(workspace() / "Beta/b.md", "[[Plan.md]]");
  write_file(workspace() / "Beta/c.md", "[[planning]]");
  write_file(workspace() / "_archive/d.md", "[[plan]]");
  write_file(workspace() / ".hidden/e.md", "[[plan]]");
  const json::Value links =
      value_of(call("project_backlinks", path_args("path", project() / "notes/Plan.md")));
  // The order is checked too: "Beta/b.md" stands before "a.md", as in byte order, where B (0x42)
  // precedes a (0x61).
  EXPECT_EQ(links, json::Value::parse("[\"" + (workspace() / "Beta/b.md").string() + "\",\"" +
                                      (workspace() / "a.md").string() + "\"]"));

  // Without a workspace folder the answer is an empty list, not an error.
  use_workspace(dir() / "missing");
  EXPECT_TRUE(
      value_of(call("project_backlinks", path_args("path", project() / "notes/Plan.md"))).empty());
}

TEST_F(ProjectViewTest, BootstrapStatusReadsTheProgressSlot) {
  // Must be a reference: the test changes the app's own progress object, and a copy would leave
  // the command seeing the old state.
  auto& progress = *app().context().states.find<BootstrapProgress>();
  const std::string args = path_args("path", project() / "_project.md");
  EXPECT_TRUE(value_of(call("bootstrap_status", args)).is_null());

  // Running with no slot filled yet: the answer is a first stage with zero counts, its project
  // name taken from the folder of the path asked about.
  progress.running = true;
  EXPECT_EQ(value_of(call("bootstrap_status", args)),
            json::Value::parse(R"({"project":"Alpha","stage":"reading","done":0,"total":0})"));
  // Progress of another project is hidden: a call about Alpha gets null while Beta is being worked
  // on. Once the slot names Alpha, its own counts come through.
  progress.slot = json::Value::parse(R"({"project":"Beta","stage":"facts","done":1,"total":3})");
  EXPECT_TRUE(value_of(call("bootstrap_status", args)).is_null());
  progress.slot = json::Value::parse(R"({"project":"Alpha","stage":"facts","done":2,"total":3})");
  EXPECT_EQ(value_of(call("bootstrap_status", args))["done"], 2);

  EXPECT_EQ(call("bootstrap_status", path_args("path", dir() / "x")).json, "\"outside_workspace\"");
  // The same arguments that just gave progress now fail with an error, unlike project_backlinks,
  // which answers with an empty list.
  use_workspace(dir() / "missing");
  EXPECT_EQ(call("bootstrap_status", args).json, "\"no_workspace\"");
}

}  // namespace
}  // namespace mvl
