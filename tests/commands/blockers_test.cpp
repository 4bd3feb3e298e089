// The known-blocker commands and their byte-exact undo.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/activity.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using BlockerCommandsTest = test::WorkspaceShellTest;

// The four originals are an empty file, one without a final newline, one with CRLF endings, and
// one where the section exists and another heading follows it. Undo has to restore each of them
// exactly.
TEST_F(BlockerCommandsTest, BlockerAppendThenUndoLeavesFileByteForByte) {
  const char* files[] = {"", "---\ntitle: A\n---\nbody", "---\r\ntitle: A\r\n---\r\nbody\r\n",
                         "# A\n\n## Known blockers\n- old\n\n## Next\n"};
  for (const char* original : files) {
    const fs::path md = test::make_project(workspace(), "Alpha") / "_project.md";
    write_file(md, original);
    // In the raw literal \t and \n are JSON escapes, so the command receives a real tab and
    // newline. Leading markers are dropped and each run of whitespace becomes one space, which
    // leaves "Wait for API".
    json::Value receipt = value_of(
        call("append_project_blocker", R"({"project":"Alpha","text":"  ## - * Wait\tfor\nAPI "})"));
    EXPECT_EQ(receipt["line"], "- Wait for API");
    const std::string added = read_file(md);
    EXPECT_NE(added.find("- Wait for API"), std::string::npos);
    // A file with CRLF endings must get its new heading and line with CRLF too, not a mix.
    if (std::string_view(original).find("\r\n") != std::string_view::npos) {
      EXPECT_NE(added.find("## Known blockers\r\n- Wait for API\r\n"), std::string::npos);
    }
    // The cleaned text is what counts as a duplicate: this plain form equals the line just added
    // and is refused.
    EXPECT_FALSE(call("append_project_blocker", R"({"project":"Alpha","text":"Wait for API"})").ok);

    json::Value list = value_of(call("activity_list"));
    // Earlier rounds leave their entries in the list, so the entry of this round has to come
    // first.
    ASSERT_EQ(list[0]["kind"], "blocker_add");
    ASSERT_EQ(list[0]["undo"]["cmd"], "undo_project_blocker");
    ASSERT_TRUE(call("undo_project_blocker", json::dump_compact(list[0]["undo"]["args"])).ok);
    EXPECT_EQ(read_file(md), original) << original;
    EXPECT_TRUE(value_of(call("activity_list"))[0].contains("undone_at"));
  }
}

TEST_F(BlockerCommandsTest, BlockerUndoAfterHandEditRefusesAndChangesNothing) {
  const fs::path md = test::make_project(workspace(), "Alpha") / "_project.md";
  json::Value receipt =
      value_of(call("append_project_blocker", R"({"project":"Alpha","text":"x"})"));
  // The section is still there but the added line is not, which gives line_changed. Once the
  // heading is gone as well, below, the same receipt gives section_gone.
  write_file(md, "---\ntitle: A\n---\n\n## Known blockers\n- changed\n");
  Answer a = call("undo_project_blocker", json::dump_compact({{"receipt", receipt}}));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("line_changed"), std::string::npos);
  EXPECT_EQ(read_file(md), "---\ntitle: A\n---\n\n## Known blockers\n- changed\n");
  write_file(md, "plain\n");
  EXPECT_NE(call("undo_project_blocker", json::dump_compact({{"receipt", receipt}}))
                .json.find("section_gone"),
            std::string::npos);
  EXPECT_EQ(read_file(md), "plain\n");
  EXPECT_NE(call("append_project_blocker", R"({"project":"../x","text":"x"})")
                .json.find("bad_project_name"),
            std::string::npos);
  // Nothing is left of this text once the markers and the space are stripped, so it counts as
  // empty.
  EXPECT_NE(call("append_project_blocker", R"({"project":"Alpha","text":"-#* "})")
                .json.find("empty_line"),
            std::string::npos);
}

}  // namespace
}  // namespace mvl
