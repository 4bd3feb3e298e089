// The project commands through the dispatcher over real folders.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::path_args;
using test::ShellTest;
using test::write_file;

// A workspace path that names no existing folder counts as having no workspace. Both scaffold
// commands refuse, while analyze_workspace still succeeds and answers with empty lists.
TEST_F(ShellTest, ProjectCommandsNeedAWorkspace) {
  use_workspace(workspace() / "missing");
  for (const char* name : {"scaffold_workspace", "scaffold_project"}) {
    EXPECT_EQ(call(name, R"({"name":"x"})").error_text(), "no_workspace") << name;
  }
  EXPECT_EQ(call("analyze_workspace").json, R"({"files":[],"lint":[],"projects":[]})");
}

TEST_F(ShellTest, ProjectCommandsScaffoldAndFix) {
  const fs::path ws = workspace();
  use_workspace(ws);
  // The folder name is cleaned before use: " Q3: plan " loses its outer spaces and the colon,
  // which leaves "Q3 plan".
  EXPECT_EQ(value_of(call("scaffold_project", R"({"name":" Q3: plan "})")),
            (ws / "Q3 plan").string());
  EXPECT_TRUE(fs::exists(ws / "Q3 plan/TASKS.md"));
  EXPECT_EQ(value_of(call("fix_project", path_args("path", ws / "Q3 plan/_project.md"))),
            json::Value::array());
  EXPECT_EQ(call("fix_project", path_args("path", dir())).error_text(), "outside_workspace");

  // The order of the two calls matters: with only codex named, CLAUDE.md must be absent, and the
  // null list afterwards is what brings it in.
  ASSERT_TRUE(call("scaffold_workspace", R"({"tools":["codex"]})").ok);
  EXPECT_TRUE(fs::exists(ws / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(ws / "CLAUDE.md"));
  ASSERT_TRUE(call("scaffold_workspace", R"({"tools":null})").ok);
  EXPECT_TRUE(fs::exists(ws / "CLAUDE.md"));
}

}  // namespace
}  // namespace mvl
