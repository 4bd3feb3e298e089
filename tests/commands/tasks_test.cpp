// The task-board commands through the dispatcher.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::path_args;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, TaskCommandsReadOneBoardOrAll) {
  use_workspace(workspace() / "missing");
  EXPECT_EQ(call("all_tasks").json, "[]");

  const fs::path ws = workspace();
  use_workspace(ws);
  make_project(ws, "Q3 plan");
  write_file(ws / "Q3 plan/TASKS.md", "## Todo\n- [ ] Write `@ola` brief\n");
  EXPECT_EQ(value_of(call("read_tasks", path_args("path", ws / "Q3 plan/TASKS.md")))["columns"][0]["tasks"][0]["assignee"],
            "ola");
  EXPECT_EQ(value_of(call("all_tasks")).size(), 1u);
  EXPECT_EQ(call("read_tasks", path_args("path", dir())).error_text(), "outside_workspace");
  EXPECT_EQ(call("read_tasks", path_args("path", ws / "x/../../y")).error_text(), "outside_workspace");
}

}  // namespace
}  // namespace mvl
