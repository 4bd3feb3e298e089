// The editor history and chat commands through the dispatcher: the file
// guard they share with the file commands, and a record, load, restore and
// chat round trip beside a collection's card.
#include <gtest/gtest.h>

#include "core/file_read.h"
#include "core/hash.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Lets the tests pass arguments as JSON values. run() turns them into text for the dispatcher, so
// the commands still parse their input as in normal use.
class EditorHistoryCommandsTest : public test::WorkspaceShellTest {
 protected:
  Answer run(std::string_view name, json::Value args) {
    return call(name, json::dump_compact(args));
  }
};

TEST_F(EditorHistoryCommandsTest, RecordsRestoresAndKeepsTheChatBesideACollectionsCard) {
  // The collection lies inside the workspace's state folder, which is otherwise closed to these
  // commands. Cards under knowledge are the exception.
  const fs::path collection = workspace() / ".mervoline/knowledge/Team/Notes";
  const fs::path card = collection / "card.md";
  write_file(collection / ".config", R"({"callbackId":"c"})");
  write_file(card, "first");
  const std::string path = card.string();
  // Recording stores the given text as a version and leaves the card alone. The card already holds
  // the same text here.
  const json::Value added = value_of(run("editor_history_record", {{"path", path},
                                                                   {"text", "first"},
                                                                   {"source", "user.save"},
                                                                   {"label", "Auto-save"},
                                                                   {"writer", "w1"}}));
  EXPECT_EQ(added["outcome"], "added");
  const std::string id = added["id"].get<std::string>();
  // The history sits beside the card in the collection's own state folder, not in the workspace's,
  // and the id is the file name of the stored version.
  EXPECT_TRUE(fs::is_regular_file(collection / ".mervoline/history/b310127e" / id));
  // This text is put on disk without being recorded, so the restore below is the only step that
  // can keep it.
  write_file(card, "second");
  // Two labels are needed because a restore records twice: the text it is about to replace, then
  // the text it brings back.
  EXPECT_EQ(value_of(run("editor_history_restore", {{"path", path},
                                                    {"id", id},
                                                    {"beforeLabel", "Before restore"},
                                                    {"restoredLabel", "Restored"},
                                                    {"writer", "w1"}})),
            "first");
  EXPECT_EQ(read_file_text(card).value_or(""), "first");
  const json::Value listed = value_of(run("editor_history_load", {{"path", path}}));
  // One recorded version plus the two from the restore, newest first: the restored "first", the
  // rescued "second", and the original "first".
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["source"], "user.revert");
  EXPECT_EQ(value_of(run("editor_history_version", {{"path", path}, {"id", listed[1]["id"]}})),
            "second");

  // A card without a chat answers with an empty string, not with an error.
  EXPECT_EQ(value_of(run("editor_chat_read", {{"path", path}})), "");
  EXPECT_TRUE(run("editor_chat_write", {{"path", path}, {"content", "{}"}}).ok);
  // The chat file takes the card's name with .json in place of .md.
  EXPECT_EQ(read_file_text(collection / ".mervoline/chat/card.json").value_or(""), "{}");
  EXPECT_EQ(value_of(run("editor_chat_read", {{"path", path}})), "{}");
}

// An auto-save in one call: recorded whether or not it is written, written
// only over the text whose digest it names.
TEST_F(EditorHistoryCommandsTest, SaveRecordsTheTextAndWritesItOnlyOverTheExpectedText) {
  const fs::path card = workspace() / "notes/card.md";
  write_file(card, "first");
  // Callers pass the expected text itself and the helper sends its digest, so a mismatch can be
  // set up by naming a different text.
  auto save = [&](std::string_view text, std::string_view expected, std::string_view source) {
    return run("editor_save", {{"path", card.string()},
                               {"text", text},
                               {"expectedSha256", sha256_hex(expected)},
                               {"source", source},
                               {"label", "Auto-save"},
                               {"writer", "w1"}});
  };
  const json::Value written = value_of(save("second", "first", "user.save"));
  EXPECT_EQ(written["written"], true);
  EXPECT_FALSE(written.contains("writeError"));
  EXPECT_EQ(written["outcome"], "added");
  EXPECT_EQ(read_file_text(card).value_or(""), "second");

  write_file(card, "changed elsewhere");
  // The save expects "second" while the disk holds "changed elsewhere", so the write is refused.
  // The call still succeeds and reports the reason in writeError, because the text was recorded.
  const json::Value refused = value_of(save("third", "second", "user.save"));
  EXPECT_EQ(refused["written"], false);
  EXPECT_EQ(refused["writeError"], "file_changed_on_disk");
  EXPECT_EQ(read_file_text(card).value_or(""), "changed elsewhere");
  const json::Value listed = value_of(run("editor_history_load", {{"path", card.string()}}));
  // Two saves leave one version: "third" took the place of "second" in the history, and the
  // refused save reports the id under which its text can be read.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(refused["id"], listed[0]["id"]);
  EXPECT_EQ(
      value_of(run("editor_history_version", {{"path", card.string()}, {"id", refused["id"]}})),
      "third");

  // The digest is right this time, so the unknown source alone stops the call, and it stops it
  // before the card is touched.
  EXPECT_EQ(save("fourth", "changed elsewhere", "anything").error_text(), "invalid_source");
  EXPECT_EQ(read_file_text(card).value_or(""), "changed elsewhere");
  // The digest of an empty text is no wildcard: it matches only a file that is really empty.
  EXPECT_EQ(value_of(save("x", "", "user.save"))["writeError"], "file_changed_on_disk");
}

TEST_F(EditorHistoryCommandsTest, RefusesPathsTheFileCommandsWouldNotWrite) {
  write_file(workspace() / ".mervoline/notes.md", "x");
  write_file(dir() / "outside.md", "x");
  const json::Value record = {
      {"text", "t"}, {"source", "user.save"}, {"label", ""}, {"writer", ""}};
  // Each call works on a copy of the shared arguments, so only the path differs from one case to
  // the next.
  auto with_path = [&](const fs::path& p) {
    json::Value args = record;
    args["path"] = p.string();
    return run("editor_history_record", args).error_text();
  };
  EXPECT_EQ(with_path(workspace() / ".mervoline/notes.md"), "state_folder_protected");
  EXPECT_EQ(with_path(dir() / "outside.md"), "outside_workspace");
  json::Value save = record;
  save["path"] = (dir() / "outside.md").string();
  // The digest matches the file outside, which leaves the path as the only ground for refusal.
  save["expectedSha256"] = sha256_hex("x");
  EXPECT_EQ(run("editor_save", save).error_text(), "outside_workspace");
  EXPECT_EQ(read_file_text(dir() / "outside.md").value_or(""), "x");
  // The refused record must not turn the state folder into a collection by leaving a .config in
  // it.
  EXPECT_FALSE(fs::exists(workspace() / ".mervoline/.config"));
  json::Value bad = record;
  bad["path"] = (workspace() / "a.md").string();
  // The path is inside the workspace and allowed, so the error can only come from the source.
  bad["source"] = "anything";
  EXPECT_EQ(run("editor_history_record", bad).error_text(), "invalid_source");
}

}  // namespace
}  // namespace mvl
