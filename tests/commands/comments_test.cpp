// The document comment commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/comments.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using CommentCommandsTest = test::WorkspaceShellTest;

// Follows one comment through adding, listing, resolving and deleting. The steps build on each
// other: the id from the first add is used down to the end.
TEST_F(CommentCommandsTest, CommentsNeedIdentityAndLandInTheProjectsFolder) {
  const fs::path doc = workspace() / "Alpha/docs/Board notes.md";
  fs::create_directories(doc.parent_path());
  const std::string at = json::dump_compact(
      {{"filePath", doc.string()}, {"text", "  Proszę poprawić tabelę 3 "}, {"anchor", nullptr}});
  Answer anon = call("add_comment", at);
  EXPECT_FALSE(anon.ok);
  EXPECT_NE(anon.json.find("sign_in_to_comment"), std::string::npos);
  // There is still no identity at this point, so getting empty_comment shows that the text is
  // checked before the sign-in.
  EXPECT_NE(call("add_comment", json::dump_compact({{"filePath", doc.string()}, {"text", "  "}}))
                .json.find("empty_comment"),
            std::string::npos);

  // The blank name makes the author fall back to the email address, and the id 7 becomes part of
  // the comment ids.
  write_file(config_home() / "io.mervoline.desktop/identity.json",
             R"({"id": 7, "email": "ola@example.com", "name": " ", "team_id": 1})");
  json::Value c = value_of(call("add_comment", at));
  EXPECT_EQ(c["text"], "Proszę poprawić tabelę 3");
  EXPECT_EQ(c["author_name"], "ola@example.com");
  EXPECT_EQ(c["status"], "active");
  EXPECT_TRUE(c["resolved_by"].is_null());
  EXPECT_EQ(c["md_rel_path"], "docs/Board notes.md");
  const std::string id = c["id"];
  // After the user id comes a number, 0 for the first comment and 1 for the second, then the text
  // in plain lower-case letters with hyphens. A text such as "?!" leaves no letters, and "task"
  // stands in.
  EXPECT_TRUE(id.ends_with("-7-0-prosze-poprawic-tabele-3")) << id;

  const fs::path dir = comments_dir(workspace() / "Alpha", "docs/Board notes.md");
  EXPECT_EQ(dir.parent_path(), workspace() / "Alpha/comments");
  EXPECT_TRUE(dir.filename().string().starts_with("docs-board-notes__"));
  EXPECT_TRUE(fs::exists(dir / (id + ".json")));
  // The copy holds the same id as the original, so listing it would show one comment twice.
  write_file(dir / (id + ".conflict-1a2b3c4d.json"), read_file(dir / (id + ".json")));
  write_file(dir / "broken.json", "{");
  json::Value second = value_of(
      call("add_comment",
           json::dump_compact({{"filePath", doc.string()}, {"text", "?!"}, {"anchor", "p1"}})));
  EXPECT_TRUE(std::string(second["id"]).ends_with("-7-1-task"));

  json::Value list =
      value_of(call("read_comments", json::dump_compact({{"filePath", doc.string()}})));
  ASSERT_EQ(list.size(), 2u);  // the conflict copy and the broken file are left out
  // Two comments made in quick succession may carry the same time. That is why equal times pass
  // here and the next check accepts the id in either place.
  EXPECT_LE(list[0]["created_at"], list[1]["created_at"]);
  EXPECT_TRUE(list[0]["id"] == id || list[1]["id"] == id);

  json::Value r = value_of(call(
      "resolve_comment",
      json::dump_compact({{"filePath", doc.string()}, {"commentId", id}, {"resolved", true}})));
  EXPECT_EQ(r["status"], "resolved");
  EXPECT_EQ(r["resolved_by"], "ola@example.com");
  // An id becomes a file name, so separators and double dots could lead out of the comments
  // folder. The document path is outside the workspace too, which shows that the id is checked
  // first.
  for (const char* bad : {"..", "a/b", "a\\b", "x..y", ""}) {
    EXPECT_NE(
        call("delete_comment", json::dump_compact({{"filePath", "/elsewhere"}, {"commentId", bad}}))
            .json.find("Invalid comment id"),
        std::string::npos)
        << bad;
  }
  EXPECT_TRUE(
      call("delete_comment", json::dump_compact({{"filePath", doc.string()}, {"commentId", id}}))
          .ok);
  // Deleting a comment that is already gone succeeds, so a repeated request does no harm. Only the
  // second comment is left after it.
  EXPECT_TRUE(
      call("delete_comment", json::dump_compact({{"filePath", doc.string()}, {"commentId", id}}))
          .ok);
  EXPECT_EQ(
      value_of(call("read_comments", json::dump_compact({{"filePath", doc.string()}}))).size(), 1u);
  // A file directly in the workspace root belongs to no project and so has no comments folder.
  EXPECT_NE(
      call("read_comments", json::dump_compact({{"filePath", (workspace() / "top.md").string()}}))
          .json.find("comments_outside_project"),
      std::string::npos);
}

}  // namespace
}  // namespace mvl
