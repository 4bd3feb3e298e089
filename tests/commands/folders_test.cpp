// The folder commands through the dispatcher over real folders.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::path_args;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, FolderCommandsGuardTheirPaths) {
  use_workspace(workspace() / "missing");
  for (const char* name : {"paths_exist", "create_folder"}) {
    EXPECT_EQ(call(name, R"({"paths":[],"name":"x"})").error_text(), "no_workspace") << name;
  }
  EXPECT_EQ(call("get_workspace").json, "null");

  use_workspace(workspace());
  write_file(workspace() / "a.md", "x");
  for (const char* name : {"folder_detail", "list_dir"}) {
    EXPECT_EQ(call(name, path_args("path", dir())).error_text(), "outside_workspace") << name;
    EXPECT_EQ(call(name, path_args("path", workspace() / "x/../../y")).error_text(), "outside_workspace");
  }
  EXPECT_EQ(call("folder_detail", path_args("path", workspace() / "a.md")).error_text(), "not_a_folder");
  EXPECT_EQ(call("set_workspace", path_args("path", workspace() / "a.md")).error_text(), "not_a_folder");

  const json::Value flags = value_of(call(
      "paths_exist", R"({"paths":["a.md",")" + workspace().string() + R"(",")" +
                         (workspace() / "a.md").string() + R"("]})"));
  EXPECT_EQ(flags, json::Value({false, false, true}));
}

TEST_F(ShellTest, FolderCommandsListAndMoveTheWorkspace) {
  const fs::path ws = workspace();
  use_workspace(ws);
  write_file(ws / "Q3 plan/TASKS.md", "x");
  write_file(ws / "notes.md", "x");
  const json::Value listing = value_of(call("list_dir", path_args("path", ws)));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing[0]["kind"], "file");  // files before folders

  fs::create_directories(ws / "beta");
  ASSERT_TRUE(call("set_workspace", path_args("path", ws / "beta")).ok);
  EXPECT_EQ(events_.payloads("workspace-changed"), std::vector<json::Value>{(ws / "beta").string()});
}

}  // namespace
}  // namespace mvl
