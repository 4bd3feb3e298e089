// The folder commands through the dispatcher over real folders.
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "workspace/workspace_location.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::path_args;
using test::ShellTest;
using test::write_file;

// A configured root that does not exist counts as having no workspace at all, so commands stop
// with `no_workspace` before looking at their paths, and `get_workspace` answers null instead of
// an error. The rest checks which paths are refused once the root exists.
TEST_F(ShellTest, FolderCommandsGuardTheirPaths) {
  use_workspace(workspace() / "missing");
  for (const char* name : {"paths_exist", "create_folder"}) {
    EXPECT_EQ(call(name, R"({"paths":[],"name":"x"})").error_text(), "no_workspace") << name;
  }
  EXPECT_EQ(call("get_workspace").json, "null");

  use_workspace(workspace());
  write_file(workspace() / "a.md", "x");
  // Two ways out of the root are tried: a folder outside it, and `x/../../y`, whose text begins
  // with the root but which steps from `x` back to the root and then to its parent. A plain prefix
  // comparison would accept the second.
  for (const char* name : {"folder_detail", "list_dir"}) {
    EXPECT_EQ(call(name, path_args("path", dir())).error_text(), "outside_workspace") << name;
    EXPECT_EQ(call(name, path_args("path", workspace() / "x/../../y")).error_text(),
              "outside_workspace");
  }
  EXPECT_EQ(call("folder_detail", path_args("path", workspace() / "a.md")).error_text(),
            "not_a_folder");
  EXPECT_EQ(call("set_workspace", path_args("path", workspace() / "a.md")).error_text(),
            "not_a_folder");

  // The answer holds one flag per requested path, in request order. A relative path is false even
  // though a.md exists below the root, and the root itself is false too; only the absolute path of
  // the file is true.
  const json::Value flags =
      value_of(call("paths_exist", R"({"paths":["a.md",")" + workspace().string() + R"(",")" +
                                       (workspace() / "a.md").string() + R"("]})"));
  EXPECT_EQ(flags, json::Value({false, false, true}));
}

TEST_F(ShellTest, FolderCommandsListAndMoveTheWorkspace) {
  const fs::path ws = workspace();
  use_workspace(ws);
  write_file(ws / "Q3 plan/TASKS.md", "x");
  write_file(ws / "notes.md", "x");
  // In byte order `Q3 plan` comes before `notes.md`, so finding a file first shows that the kind
  // is compared before the name.
  const json::Value listing = value_of(call("list_dir", path_args("path", ws)));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing[0]["kind"], "file");  // files before folders

  fs::create_directories(ws / "beta");
  ASSERT_TRUE(call("set_workspace", path_args("path", ws / "beta")).ok);
  // Comparing the whole payload list also proves that the event was sent exactly once, with the
  // new root as a plain string.
  EXPECT_EQ(events_.payloads("workspace-changed"),
            std::vector<json::Value>{(ws / "beta").string()});
}

TEST_F(ShellTest, FolderCommandsMeetTheirListedCases) {
  const fs::path ws = workspace();
  use_workspace(ws);
  write_file(ws / "a.md", "x");
  // The third path would reduce to the existing a.md, yet it is answered false because it contains
  // `..`.
  const json::Value flags =
      value_of(call("paths_exist", R"({"paths":["a.md",")" + ws.string() + R"(",")" +
                                       (ws / "x/../a.md").string() + R"(",")" +
                                       (ws / "a.md").string() + R"("]})"));
  EXPECT_EQ(flags, json::Value({false, false, false, true}));

  // The name is cleaned, not refused: outer blanks and the `..` part go, which leaves `Q3 plan`.
  // Creating the same folder again succeeds with the same path, while `../..` leaves nothing and
  // is an error.
  EXPECT_EQ(value_of(call("create_folder", R"({"name":" Q3 plan/../ "})")),
            (ws / "Q3 plan").string());
  EXPECT_TRUE(fs::is_directory(ws / "Q3 plan"));
  EXPECT_EQ(value_of(call("create_folder", R"({"name":"Q3 plan"})")), (ws / "Q3 plan").string());
  EXPECT_EQ(call("create_folder", R"({"name":"../.."})").error_text(), "empty_folder_name");

  const fs::path folder = ws / "list";
  for (const char* name : {"z.md", "a.md", "b.pdf", ".hidden.md"}) write_file(folder / name, "x");
  fs::create_directories(folder / "Docs");
  std::vector<std::string> names;
  for (const json::Value& e : value_of(call("list_dir", path_args("path", folder))))
    names.push_back(e["name"]);
  // Markdown files come first in name order, then folders; the PDF and the hidden file are left
  // out.
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "z.md", "Docs"}));
}

TEST_F(ShellTest, WorkspaceFoldersListProjectsWithTheirFrontMatter) {
  const fs::path ws = workspace();
  use_workspace(ws);
  EXPECT_EQ(value_of(call("workspace_folders")), json::Value::array());  // no root yet
  write_file(
      ws / "beta/_project.md",
      "---\ntitle: Beta\nstatus: active\nsharing: team\ndescription: B\ncloud_id: -42\n---\n");
  write_file(ws / "beta/notes/a.md", "x");
  write_file(ws / "beta/decisions/d.md", "x");
  write_file(ws / "beta/NOTES.MD", "x");
  write_file(ws / "beta/index.md", "---\ntype: index\nmervoline_managed: true\n---\n");
  write_file(ws / "beta/node_modules/x.md", "x");
  write_file(ws / "beta/_archive/x.md", "x");
  write_file(ws / "beta/.obsidian/x.md", "x");
  write_file(ws / "Alpha/x.md", "x");
  // These names are skipped directly below the root, just as some of them are inside a project.
  for (const char* skipped : {"decisions", "scratchpad", "_archive", "node_modules", ".git"}) {
    fs::create_directories(ws / skipped);
  }
  write_file(ws / "root.md", "x");
  // A link back to the root is not entered (the count ends) and is not listed.
  fs::create_directory_symlink(ws, ws / "beta/loop");
  fs::create_directory_symlink(ws / "beta", ws / "linked");

  const json::Value folders = value_of(call("workspace_folders"));
  ASSERT_EQ(folders.size(), 2u);
  // Alpha has no `_project.md`, so its front matter keys are still present but null.
  EXPECT_EQ(folders[0], json::parse(R"({"name":"Alpha","path":")" + (ws / "Alpha").string() +
                                    R"(","fileCount":1,"isProject":false,"status":null,)"
                                    R"("sharing":null,"title":null,"brief":null,"cloud_id":null})")
                            .value());
  EXPECT_EQ(folders[1]["name"], "beta");
  // The files the project's page lists: notes/a.md and NOTES.MD, not the
  // generated index.md.
  EXPECT_EQ(folders[1]["fileCount"], 2);
  EXPECT_EQ(folders[1]["isProject"], true);
  EXPECT_EQ(folders[1]["brief"], "B");
  EXPECT_EQ(folders[1]["sharing"], "team");
  EXPECT_EQ(folders[1]["cloud_id"], -42);
}

TEST(WorkspaceRelPath, JoinsTheComponentsBelowTheRootWithSlashes) {
  // Doubled and trailing slashes vanish, while a backslash stays an ordinary character of the
  // name.
  EXPECT_EQ(workspace_rel_path("/w", "/w/a//b/c.md/").value(), "a/b/c.md");
  EXPECT_EQ(workspace_rel_path("/w/", "/w/a\\b").value(), "a\\b");
  // The root itself is refused, and so is `/w/a/../b`, although it would resolve to a place
  // inside.
  for (const char* outside : {"/w", "/w/a/../b", "/x/a", "w/a"}) {
    EXPECT_EQ(workspace_rel_path("/w", outside).error(), "outside_workspace") << outside;
  }
  EXPECT_EQ(workspace_rel_path("", "/a").error(), "outside_workspace");
}

}  // namespace
}  // namespace mvl
