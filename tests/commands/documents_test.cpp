/*
 * Exercises the activity log, file history, project blockers and comments over real files in a
 * workspace made for the test. Two routes are taken: library functions such as append_activity and
 * record_file_version are called directly, so that a test can choose the timestamps, while
 * commands go through call() with JSON text and value_of() unpacks the answer. State passes
 * between steps through the files under the workspace, so the order of writes, records and undos
 * in a test matters. The direct calls that change the activity log are handed an ActivityLock, and
 * two history tests use the HistoryLock kept in the app's shared state.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/activity.h"
#include "documents/comments.h"
#include "documents/history.h"
#include "documents/history_lock.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class DocumentsTest : public test::ShellTest {
 protected:
  // The base fixture has to be set up first, and the folder is created before use_workspace()
  // points the app at it.
  void SetUp() override {
    ShellTest::SetUp();
    fs::create_directories(workspace());
    use_workspace(workspace());
  }
  fs::path log() const { return workspace() / ".mervoline/activity.jsonl"; }
};

// --- Activity log -------------------------------------------------------

TEST_F(DocumentsTest, AppendsGiveDistinctIdsAndListingIsNewestFirstWithLimits) {
  ActivityLock lock;
  // All entries share the timestamp 1000, so time alone cannot tell their ids apart. The count of
  // 5200 is chosen to lie above the largest listing of 5000.
  for (int i = 0; i < 5200; ++i) {
    // The padding and the line break around the title are trimmed before storing: "  t0\n" is read
    // back as "t0".
    append_activity(workspace(), 1000, lock, ActivityNote{"k", "  t" + std::to_string(i) + "\n", {}, {}, {}, {}});
  }
  std::vector<Activity> all = read_activity(workspace());
  ASSERT_EQ(all.size(), 5200u);
  // read_activity() returns the entries oldest first, the reverse of the activity_list command
  // checked further down.
  EXPECT_EQ(all[0].id, "1000-0");
  EXPECT_NE(all[0].id, all[1].id);
  EXPECT_EQ(all[0].title, "t0");
  // The first line is compared as text, which fixes the member order and shows that empty optional
  // members are left out instead of being written as null.
  EXPECT_EQ(read_file(log()).substr(0, read_file(log()).find('\n')),
            R"({"id":"1000-0","ts":1000,"actor":"me","kind":"k","title":"t0"})");

  // A limit of 0 is honoured as an empty list, null and a missing limit both mean 500, and 100000
  // is cut down to 5000.
  struct Case { const char* args; std::size_t size; } cases[] = {
      {R"({"limit":0})", 0}, {R"({"limit":null})", 500}, {"{}", 500}, {R"({"limit":100000})", 5000}};
  for (const Case& c : cases) {
    json::Value list = value_of(call("activity_list", c.args));
    ASSERT_EQ(list.size(), c.size) << c.args;
    if (c.size > 0) {
      EXPECT_EQ(list[0]["title"], "t5199") << c.args;
    }
  }
}

TEST_F(DocumentsTest, UndoMatchesExactJsonAndClosesNewestOpenEntryOnce) {
  ActivityLock lock;
  json::Value args = json::parse(R"({"id":"a","index":2})").value();
  // Both entries carry the same undo command and arguments, so only their age decides which one an
  // undo closes.
  append_activity(workspace(), 10, lock, ActivityNote{"k", "old", {}, {}, {}, make_undo("u", args)});
  append_activity(workspace(), 11, lock, ActivityNote{"k", "new", {}, {}, {}, make_undo("u", args)});

  // The arguments must match as JSON values: 2.0 is not the integer 2, so nothing is closed. The
  // order of members does not count, so the swapped object in the next call does match.
  EXPECT_FALSE(mark_activity_undone(workspace(), 20, lock, "u",
                                    json::parse(R"({"id":"a","index":2.0})").value()));
  EXPECT_TRUE(mark_activity_undone(workspace(), 20, lock, "u",
                                   json::parse(R"({"index":2,"id":"a"})").value()));
  std::vector<Activity> all = read_activity(workspace());
  // Index 0 is the older entry. It stays open because the first successful undo took the newer
  // one.
  EXPECT_FALSE(all[0].undone_at);
  EXPECT_EQ(all[1].undone_at, 20u);
  // With the newer entry closed, the same arguments now reach the older one. A further call finds
  // nothing open and returns false without changing the recorded time.
  EXPECT_TRUE(mark_activity_undone(workspace(), 21, lock, "u", args));
  EXPECT_FALSE(mark_activity_undone(workspace(), 22, lock, "u", args));
  EXPECT_EQ(read_activity(workspace())[0].undone_at, 21u);
}

TEST_F(DocumentsTest, BadLinesCostOnlyThemselves) {
  ActivityLock lock;
  append_activity(workspace(), 1, lock, ActivityNote{"k", "a", {}, {}, {}, {}});
  std::string text = read_file(log());
  // Each added line is odd in its own way: broken JSON, a title that is not UTF-8, a negative
  // time, an undo mark for an unknown id with a CRLF ending, and a last line without a line break.
  // Only the last one yields an entry.
  text += "{broken\n";
  text += "{\"id\":\"x\",\"ts\":1,\"actor\":\"me\",\"kind\":\"k\",\"title\":\"\xff\"}\n";
  text += "{\"id\":\"y\",\"ts\":-1,\"actor\":\"me\",\"kind\":\"k\",\"title\":\"t\"}\n";
  text += "{\"undone\":\"nobody\",\"ts\":5}\r\n";
  text += "{\"id\":\"z\",\"ts\":2,\"actor\":\"me\",\"kind\":\"k\",\"title\":\"b\",\"project\":null}";
  write_file(log(), text);
  std::vector<Activity> all = read_activity(workspace());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].title, "a");
  EXPECT_EQ(all[1].id, "z");
  // A project of null reads the same as a project that is not given.
  EXPECT_FALSE(all[1].project);
}

TEST_F(DocumentsTest, TaskMoveUndoMatchesColumnsLoosely) {
  ActivityLock lock;
  json::Value args = json::parse(
      R"({"path":"/p/TASKS.md","text":"t","landedColumn":"done","landedIndex":3,"backColumn":"Next","backIndex":0})")
                         .value();
  append_activity(workspace(), 1, lock, ActivityNote{"task_close", "t", {}, {}, {}, make_undo("undo_task_move", args)});
  // The column names would match here, but the text "u" differs from the recorded "t", so the
  // entry stays open for the next call.
  EXPECT_FALSE(mark_task_move_undone(workspace(), 2, lock, "undo_task_move", "/p/TASKS.md", "u", "Done ", "next"));
  // Columns are compared without regard to case or outer spaces: "Done " meets "done" and "next"
  // meets "Next". The two recorded indexes are not passed in, so they take no part in the match.
  EXPECT_TRUE(mark_task_move_undone(workspace(), 2, lock, "undo_task_move", "/p/TASKS.md", "t", "Done ", "next"));
}

// --- File history -------------------------------------------------------

TEST_F(DocumentsTest, KeepsThirtyVersionsWithoutSharingSnapshots) {
  const fs::path file = workspace() / "notes/plan.md";
  HistoryLock& lock = *app().context().states.find<HistoryLock>();
  // record_file_version() is called directly here, so the test holds the history mutex itself.
  std::lock_guard guard(lock.mutex);
  // One version more than the 30 that are kept, so that the last round has to push out the oldest.
  for (int i = 0; i < 31; ++i) {
    // Even rounds store text with front matter, such as "version 2", and odd rounds replace it
    // with plain text such as "v1". No two rounds record the same content.
    write_file(file, "---\nauthor: Ola\n---\nversion " + std::to_string(i % 2 == 0 ? i : 0) + "\n");
    if (i % 2 == 1) write_file(file, "v" + std::to_string(i));
    ASSERT_TRUE(record_file_version(workspace(), file, 7).value()) << i;  // all in one second
  }
  // The file has not changed since the last round, so no version is added and the answer is false.
  EXPECT_FALSE(record_file_version(workspace(), file, 7).value());
  const fs::path dir = history_dir(workspace(), "notes/plan.md");
  HistoryManifest m = load_history_manifest(dir, "notes/plan.md");
  ASSERT_EQ(m.entries.size(), 30u);
  EXPECT_EQ(m.entries.back().source, "edited");
  std::size_t files = 0;
  // The manifest lies in the same folder as the snapshots and is left out of the count. The
  // comparison adds 0 or 1 for each file.
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename() != "entries.json";
  EXPECT_EQ(files, 30u);  // the oldest snapshot is gone, every entry has its own
  for (const HistoryEntry& e : m.entries) EXPECT_TRUE(fs::exists(dir / e.id)) << e.id;
}

TEST_F(DocumentsTest, RestoreAndReadVersion) {
  const fs::path file = workspace() / "a/doc.md";
  HistoryLock& lock = *app().context().states.find<HistoryLock>();
  write_file(file, "one");
  ASSERT_TRUE(record_file_version(workspace(), file, 100).value());
  write_file(file, "two");
  ASSERT_TRUE(record_file_version(workspace(), file, 101).value());

  json::Value list = value_of(call("file_history", json::dump_compact({{"path", file.string()}})));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["source"], "edited");
  // The text has no front matter naming an author, so the member is present but null.
  EXPECT_TRUE(list[0]["author"].is_null());
  const std::string older = list[1]["id"];
  EXPECT_EQ(value_of(call("read_version", json::dump_compact({{"path", file.string()}, {"id", older}}))), "one");

  // Ids that climb out of the folder, name the manifest, are empty, contain a slash or belong to
  // no version get the same answer, so a caller cannot tell these cases apart.
  for (const char* id : {"../x", "entries.json", "", "a/b", "x..y", "100-00000000.md"}) {
    Answer a = call("read_version", json::dump_compact({{"path", file.string()}, {"id", id}}));
    EXPECT_FALSE(a.ok) << id;
    EXPECT_NE(a.json.find("Invalid version id"), std::string::npos) << id;
  }
  EXPECT_FALSE(call("file_history", json::dump_compact({{"path", "/etc/passwd"}})).ok);

  ASSERT_TRUE(call("restore_version", json::dump_compact({{"path", file.string()}, {"id", older}})).ok);
  EXPECT_EQ(read_file(file), "one");
  EXPECT_FALSE(fs::exists(file.parent_path() / ".doc.md.tmp"));
  // The mutex is taken only after the last command has returned. A std::mutex is not recursive, so
  // a command locking it while this thread held it would hang.
  std::lock_guard guard(lock.mutex);
  std::vector<HistoryEntry> after = list_history(workspace(), file);
  // Restoring adds a third version on top and keeps the two before it, so a restore can itself be
  // taken back.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].source, "restored");
  std::vector<json::Value> restored = events_.payloads("file-restored");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["path"], file.string());
  // Files in the state folder get no history of their own.
  EXPECT_FALSE(record_file_version(workspace(), workspace() / ".mervoline/activity.jsonl", 1).value());
}

// --- Known blockers -----------------------------------------------------

TEST_F(DocumentsTest, BlockerAppendThenUndoLeavesFileByteForByte) {
  // Four starting points: an empty file, front matter with no final line break, a file with CRLF
  // endings, and one that already has the section with an entry in it.
  const char* files[] = {"", "---\ntitle: A\n---\nbody", "---\r\ntitle: A\r\n---\r\nbody\r\n",
                         "# A\n\n## Known blockers\n- old\n\n## Next\n"};
  for (const char* original : files) {
    const fs::path md = test::make_project(workspace(), "Alpha") / "_project.md";
    write_file(md, original);
    // Leading list and heading marks are dropped and runs of white space become one space, so the
    // text ends up as "Wait for API" behind a single "- ".
    json::Value receipt =
        value_of(call("append_project_blocker", R"({"project":"Alpha","text":"  ## - * Wait\tfor\nAPI "})"));
    EXPECT_EQ(receipt["line"], "- Wait for API");
    const std::string added = read_file(md);
    EXPECT_NE(added.find("- Wait for API"), std::string::npos);
    // A file with CRLF endings gets them in the added lines too.
    if (std::string_view(original).find("\r\n") != std::string_view::npos) {
      EXPECT_NE(added.find("## Known blockers\r\n- Wait for API\r\n"), std::string::npos);
    }
    // The text is compared after cleaning, so this plain form counts as a duplicate of the line
    // just added.
    EXPECT_FALSE(call("append_project_blocker", R"({"project":"Alpha","text":"Wait for API"})").ok);

    json::Value list = value_of(call("activity_list"));
    ASSERT_EQ(list[0]["kind"], "blocker_add");
    ASSERT_EQ(list[0]["undo"]["cmd"], "undo_project_blocker");
    // The undo arguments are replayed just as the activity entry holds them, so the log alone is
    // enough to reverse the change.
    ASSERT_TRUE(call("undo_project_blocker", json::dump_compact(list[0]["undo"]["args"])).ok);
    EXPECT_EQ(read_file(md), original) << original;
    EXPECT_TRUE(value_of(call("activity_list"))[0].contains("undone_at"));
  }
}

TEST_F(DocumentsTest, BlockerUndoAfterHandEditRefusesAndChangesNothing) {
  const fs::path md = test::make_project(workspace(), "Alpha") / "_project.md";
  json::Value receipt = value_of(call("append_project_blocker", R"({"project":"Alpha","text":"x"})"));
  write_file(md, "---\ntitle: A\n---\n\n## Known blockers\n- changed\n");
  // The section is still there but its line is no longer the one in the receipt, hence
  // line_changed. Once the heading is missing as well, the answer is section_gone.
  Answer a = call("undo_project_blocker", json::dump_compact({{"receipt", receipt}}));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("line_changed"), std::string::npos);
  EXPECT_EQ(read_file(md), "---\ntitle: A\n---\n\n## Known blockers\n- changed\n");
  write_file(md, "plain\n");
  EXPECT_NE(call("undo_project_blocker", json::dump_compact({{"receipt", receipt}})).json.find("section_gone"),
            std::string::npos);
  EXPECT_EQ(read_file(md), "plain\n");
  EXPECT_NE(call("append_project_blocker", R"({"project":"../x","text":"x"})").json.find("bad_project_name"),
            std::string::npos);
  // Cleaning removes these marks and leaves nothing to add.
  EXPECT_NE(call("append_project_blocker", R"({"project":"Alpha","text":"-#* "})").json.find("empty_line"),
            std::string::npos);
}

// --- Comments -----------------------------------------------------------

TEST_F(DocumentsTest, CommentsNeedIdentityAndLandInTheProjectsFolder) {
  const fs::path doc = workspace() / "Alpha/docs/Spec notes.md";
  // Only the folder is created. The document itself does not exist, and commenting on its path
  // works all the same.
  fs::create_directories(doc.parent_path());
  const std::string at = json::dump_compact({{"filePath", doc.string()}, {"text", "  Proszę poprawić tabelę 3 "}, {"anchor", nullptr}});
  Answer anon = call("add_comment", at);
  EXPECT_FALSE(anon.ok);
  EXPECT_NE(anon.json.find("sign_in_to_comment"), std::string::npos);
  // No identity exists yet, still the blank text is what gets reported: the text is checked before
  // the sign-in.
  EXPECT_NE(call("add_comment", json::dump_compact({{"filePath", doc.string()}, {"text", "  "}})).json.find("empty_comment"),
            std::string::npos);

  // The name is blank on purpose, so the author shown falls back to the email.
  write_file(config_home() / "io.mervoline.desktop/identity.json",
             R"({"id": 7, "email": "ola@example.com", "name": " ", "team_id": 1})");
  json::Value c = value_of(call("add_comment", at));
  EXPECT_EQ(c["text"], "Proszę poprawić tabelę 3");
  EXPECT_EQ(c["author_name"], "ola@example.com");
  EXPECT_EQ(c["status"], "active");
  EXPECT_TRUE(c["resolved_by"].is_null());
  EXPECT_EQ(c["md_rel_path"], "docs/Spec notes.md");
  const std::string id = c["id"];
  // The id ends in the user's id 7, a counter that starts at 0, and the text in lower case with
  // plain letters and hyphens.
  EXPECT_TRUE(id.ends_with("-7-0-prosze-poprawic-tabele-3")) << id;

  const fs::path dir = comments_dir(workspace() / "Alpha", "docs/Spec notes.md");
  EXPECT_EQ(dir.parent_path(), workspace() / "Alpha/comments");
  EXPECT_TRUE(dir.filename().string().starts_with("docs-spec-notes__"));
  EXPECT_TRUE(fs::exists(dir / (id + ".json")));
  write_file(dir / (id + ".conflict-1a2b3c4d.json"), read_file(dir / (id + ".json")));
  write_file(dir / "broken.json", "{");
  // "?!" holds no letter or digit to build that last part from, so "task" takes its place, and the
  // counter moves on to 1.
  json::Value second = value_of(call("add_comment", json::dump_compact({{"filePath", doc.string()}, {"text", "?!"}, {"anchor", "p1"}})));
  EXPECT_TRUE(std::string(second["id"]).ends_with("-7-1-task"));

  json::Value list = value_of(call("read_comments", json::dump_compact({{"filePath", doc.string()}})));
  ASSERT_EQ(list.size(), 2u);  // the conflict copy and the broken file are left out
  // Both comments may carry the same creation time, so the order is checked with "not later than"
  // and either one may come first.
  EXPECT_LE(list[0]["created_at"], list[1]["created_at"]);
  EXPECT_TRUE(list[0]["id"] == id || list[1]["id"] == id);

  json::Value r = value_of(call("resolve_comment", json::dump_compact({{"filePath", doc.string()}, {"commentId", id}, {"resolved", true}})));
  EXPECT_EQ(r["status"], "resolved");
  EXPECT_EQ(r["resolved_by"], "ola@example.com");
  // The path given is outside the workspace, yet the complaint is about the id, which shows that
  // the id is checked first.
  for (const char* bad : {"..", "a/b", "a\\b", "x..y", ""}) {
    EXPECT_NE(call("delete_comment", json::dump_compact({{"filePath", "/elsewhere"}, {"commentId", bad}})).json.find("Invalid comment id"),
              std::string::npos) << bad;
  }
  EXPECT_TRUE(call("delete_comment", json::dump_compact({{"filePath", doc.string()}, {"commentId", id}})).ok);
  // Deleting a comment that is already gone succeeds, so a repeated request does no harm.
  EXPECT_TRUE(call("delete_comment", json::dump_compact({{"filePath", doc.string()}, {"commentId", id}})).ok);
  EXPECT_EQ(value_of(call("read_comments", json::dump_compact({{"filePath", doc.string()}}))).size(), 1u);
  // A file directly in the workspace belongs to no project folder, so there is no place for its
  // comments.
  EXPECT_NE(call("read_comments", json::dump_compact({{"filePath", (workspace() / "top.md").string()}})).json.find("comments_outside_project"),
            std::string::npos);
}

}  // namespace
}  // namespace mvl
