// The linked-root commands through the dispatcher.
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::ShellTest;
using test::write_file;

TEST_F(ShellTest, LinkedRootsAreAddedToProjectsAndRemovedFromAllAtOnce) {
  const fs::path ws = workspace();
  use_workspace(ws);
  make_project(ws, "Q3 plan");
  make_project(ws, "beta");
  const fs::path repo = dir() / "repo";
  // The folder has to exist before the removal below, because fs::canonical throws on a missing
  // path.
  fs::create_directories(repo);
  ASSERT_TRUE(
      call("add_linked_root", R"({"path":")" + repo.string() + R"(","project":"Q3 plan"})").ok);
  ASSERT_TRUE(
      call("add_linked_root", R"({"path":")" + repo.string() + R"(","project":"beta"})").ok);
  // The same folder under two projects gives two rows, one for each link.
  EXPECT_EQ(value_of(call("list_linked_roots")).size(), 2u);
  // A null project means every project, so one call clears both rows. The path goes in its
  // canonical form, which can differ from the spelling used when adding if the test directory is
  // reached through a link.
  ASSERT_TRUE(call("remove_linked_root",
                   R"({"path":")" + fs::canonical(repo).string() + R"(","project":null})")
                  .ok);
  EXPECT_EQ(call("list_linked_roots").json, "[]");
}

}  // namespace
}  // namespace mvl
