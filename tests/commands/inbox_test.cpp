// The inbox commands and the files they never overwrite.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "documents/inbox.h"
#include "portal/identity.h"
#include "portal/reports.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::read_file;
using test::ShellTest;
using test::write_file;

// Builds the JSON argument object of a command. A nullptr value becomes JSON null, which is how
// the tests leave out an optional argument such as url.
std::string args_of(std::initializer_list<std::pair<const char*, json::Value>> pairs) {
  json::Value v = json::Value::object();
  for (const auto& [k, value] : pairs) v[k] = value;
  return json::dump_compact(v);
}

// The error code overload makes a missing folder read as an empty list instead of throwing. The
// paths are sorted because directory iteration has no fixed order.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ShellTest, CaptureNoteNamesAndWritesTheNote) {
  const fs::path ws = workspace();
  use_workspace(ws);
  const std::string path =
      value_of(call("capture_note", args_of({{"text", "Zażółć gęślą jaźń!"}, {"url", nullptr}})))
          .get<std::string>();
  std::smatch m;
  const std::string name = fs::path(path).filename().string();
  // The name is the capture time in milliseconds, then the text reduced to a slug: Polish letters
  // become plain ASCII, capitals become small, spaces become hyphens and the "!" is dropped.
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d+)-zazolc-gesla-jazn\.md)"))) << name;
  EXPECT_EQ(fs::path(path).parent_path(), ws / "_inbox");
  // The file name carries milliseconds but the front matter carries whole seconds, so the expected
  // captured_at is derived from the name by dividing by 1000. This keeps the check independent of
  // the clock.
  const std::uint64_t ms = std::stoull(m[1]);
  EXPECT_EQ(read_file(path), "---\nstate: captured\ncaptured_at: " + std::to_string(ms / 1000) +
                                 "\n---\nZażółć gęślą jaźń!");

  // A URL with a line end stays one front matter line.
  const std::string with_url =
      value_of(call("capture_note", args_of({{"text", "\n!!!"}, {"url", "http://a\nstate: x"}})))
          .get<std::string>();
  // Text without a letter or digit leaves nothing for a slug, so the name falls back to "task".
  EXPECT_TRUE(with_url.ends_with("-task.md")) << with_url;
  // The line end inside the URL became a space, so "state: x" cannot pass for a front matter key
  // of its own. The body keeps its leading line end, hence the empty line before "!!!".
  EXPECT_NE(read_file(with_url).find("\nresource: http://a state: x\n---\n\n!!!"),
            std::string::npos);

  // Text of nothing but white space is refused, although "!!!" above was accepted.
  EXPECT_EQ(call("capture_note", args_of({{"text", "  \n "}, {"url", nullptr}})).error_text(),
            "empty_note");
  // A configured root that does not exist counts as having no workspace.
  use_workspace(ws / "missing");
  EXPECT_EQ(call("capture_note", args_of({{"text", "x"}, {"url", nullptr}})).error_text(),
            "no_workspace");
}

TEST_F(ShellTest, CapturesInOneMillisecondGetDistinctNames) {
  const fs::path ws = workspace();
  const fs::path a = capture_inbox_note(ws, "Buy milk", std::nullopt, 1700000000123).value();
  // Only the first line goes into the slug, so this note wants the same name as the one before it
  // in the same millisecond. The second one gets "-1" and the first file stays as it was.
  const fs::path b = capture_inbox_note(ws, "Buy milk\nsoon", std::nullopt, 1700000000123).value();
  EXPECT_EQ(a.filename(), "1700000000123-buy-milk.md");
  EXPECT_EQ(b.filename(), "1700000000123-buy-milk-1.md");
  EXPECT_EQ(read_file(a), "---\nstate: captured\ncaptured_at: 1700000000\n---\nBuy milk");
  const std::string long_line(80, 'a');
  // The slug is cut at 50 characters: 80 letters go in and 50 remain after the time "5-".
  EXPECT_EQ(capture_inbox_note(ws, long_line, std::nullopt, 5).value().filename(),
            "5-" + std::string(50, 'a') + ".md");
}

TEST_F(ShellTest, ListInboxReadsTitlesSnippetsAndOrder) {
  const fs::path ws = workspace();
  use_workspace(ws);
  EXPECT_EQ(call("list_inbox").json, "[]");
  // Listing an inbox that does not exist yet answers an empty array and must not create the
  // folder.
  EXPECT_FALSE(fs::exists(ws / "_inbox"));
  const fs::path in = ws / "_inbox";
  // The heading gives the title. The snippet joins the next two text lines, passing over the empty
  // line and "#x", so "third" is left out. The address under "source" is reported as the resource.
  write_file(in / "a.md",
             "---\ncaptured_at: 100\nsource: http://s\n---\n# Title\nfirst\n\n#x\nsecond\nthird");
  // An empty heading still counts as the title, so the title is "" and "text line" goes to the
  // snippet. A resource key without a value reads as null.
  write_file(in / "b.md", "---\ncaptured_at: 200\nresource:\n---\n##  \ntext line");
  // The text does not open with "---", so there is no front matter and the whole first line
  // becomes the title.
  write_file(in / "c.md", "plain --- note\nwith --- dashes");
  // "12x" is not a number, so the time reads 0. The body is empty, so the title comes from the
  // file name with both ".md" endings removed, which leaves "d".
  write_file(in / "d.md.md", "---\ncaptured_at: 12x\n---\n");
  // The body begins after the block, not after the second "---" anywhere.
  write_file(in / "e.md", "---\ncaptured_at: 300\nnote: a---b\n---\nReal body");
  // This file and the next two are passed over: a hidden name, an ending in capitals and a file in
  // a subfolder. That leaves five of the eight.
  write_file(in / ".hidden.md", "x");
  write_file(in / "f.MD", "x");
  write_file(in / "sub/g.md", "x");

  const json::Value items = value_of(call("list_inbox"));
  ASSERT_EQ(items.size(), 5u);
  // The newest capture comes first: 300, 200, 100, then the two whose time reads 0.
  EXPECT_EQ(items[0]["title"], "Real body");
  EXPECT_EQ(items[1]["title"], "");
  EXPECT_EQ(items[1]["snippet"], "text line");
  EXPECT_TRUE(items[1]["resource"].is_null());
  EXPECT_EQ(items[2]["title"], "Title");
  EXPECT_EQ(items[2]["snippet"], "first second");
  EXPECT_EQ(items[2]["resource"], "http://s");
  EXPECT_EQ(items[2]["captured_at"], 100);
  // The two without a valid time keep the listing order between them.
  std::set<std::string> rest{items[3]["title"].get<std::string>(),
                             items[4]["title"].get<std::string>()};
  // Compared as a set because the order of the last two follows the directory listing, which
  // differs between systems.
  EXPECT_EQ(rest, (std::set<std::string>{"plain --- note", "d"}));
  EXPECT_EQ(items[3]["captured_at"], 0);
}

TEST_F(ShellTest, DiscardMovesTheNoteIntoTrash) {
  const fs::path ws = workspace();
  use_workspace(ws);
  write_file(ws / "_inbox/1700000000123-buy-milk.md", "x");
  const std::string note = (ws / "_inbox/1700000000123-buy-milk.md").string();
  ASSERT_TRUE(call("discard_inbox_item", args_of({{"path", note}})).ok);
  const std::vector<fs::path> trashed = entries(ws / ".trash");
  ASSERT_EQ(trashed.size(), 1u);
  // The name in the trash gets a number between the slug and the ending, so only its pattern can
  // be checked.
  EXPECT_TRUE(std::regex_match(trashed[0].filename().string(),
                               std::regex(R"(1700000000123-buy-milk-\d+\.md)")));
  EXPECT_EQ(call("discard_inbox_item", args_of({{"path", note}})).error_text(), "note_gone");
  // None of these files exists, yet the answer is not "note_gone": the form of the path is judged
  // before the disk is looked at. The ".." path is refused even though it leads back into the
  // inbox.
  for (const fs::path& bad : {ws / "_inbox/sub/x.md", ws / "_inbox/../_inbox/x.md",
                              ws / "_inbox/.x.md", ws / "_inbox/x.txt", ws / "other/x.md"}) {
    EXPECT_EQ(call("discard_inbox_item", args_of({{"path", bad.string()}})).error_text(),
              "note_not_in_inbox")
        << bad;
  }
}

// Plays a race: the name looks free when it is chosen, but another file appears there before the
// move. The move has to notice this and go on to the next name.
TEST_F(ShellTest, RenameIntoTrashNeverOverwritesANameTakenMeanwhile) {
  const fs::path ws = workspace();
  write_file(ws / "note.md", "mine");
  write_file(ws / ".trash/keep", "");
  int probes = 0;
  const fs::path moved =
      move_to_free_name(
          ws / "note.md", ws / ".trash",
          [](unsigned n) {
            // Gives the candidate for each attempt: "n.md" first, then "n-1.md", "n-2.md" and so
            // on.
            return n == 0 ? std::string("n.md") : "n-" + std::to_string(n) + ".md";
          },
          [&](const fs::path& target) {
            // Only the first probe plants a file, so "n.md" is taken and "n-1.md" stays free.
            // Planting one on every probe would leave no free name to find.
            if (probes++ == 0) write_file(target, "theirs");
          })
          .value();
  EXPECT_EQ(moved, ws / ".trash/n-1.md");
  EXPECT_EQ(read_file(ws / ".trash/n.md"), "theirs");
  EXPECT_EQ(read_file(moved), "mine");
  // Creating a file under a taken name fails with the text of the system error (17 is EEXIST on
  // Linux), and the content already there survives.
  EXPECT_EQ(create_new_file(ws / ".trash/n.md", "x").error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(ws / ".trash/n.md"), "theirs");
}

// Gives each test a workspace with one project, Alpha. The usual path is capture() for a note's
// path, file() to turn that note into a task, and then the receipt from that answer as the
// argument of undo_note.
class FilingTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ws_ = workspace();
    use_workspace(ws_);
    make_project(ws_, "Alpha");
  }
  std::string capture(const std::string& text) {
    return value_of(call("capture_note", args_of({{"text", text}, {"url", nullptr}})))
        .get<std::string>();
  }
  // Returns the raw answer instead of the receipt, so a test can look at a refusal too.
  Answer file(const std::string& note) {
    return call("note_to_task", args_of({{"path", note}, {"project", "Alpha"}}));
  }
  fs::path ws_;
};

TEST_F(FilingTest, NoteToTaskThenUndoRestoresBoardAndNote) {
  // The board has CRLF line ends, a Done column ahead of Next and an empty last line. The task
  // must land in Next, directly after "first", with the empty line still behind it.
  const std::string board = "# Board\r\n## Done\r\n- [x] old\r\n## Next\r\n- [ ] first\r\n\r\n";
  write_file(ws_ / "Alpha/TASKS.md", board);
  const std::string note = capture("Call the printer\nabout toner");
  const Answer filed = file(note);
  const json::Value receipt = value_of(filed);
  EXPECT_EQ(receipt["kind"], "task");
  EXPECT_EQ(receipt["column"], "Next");
  // A task is a single line, so the two lines of the note are joined with a space.
  EXPECT_EQ(receipt["line"], "- [ ] Call the printer about toner");
  EXPECT_TRUE(receipt["file"].is_null());
  EXPECT_FALSE(fs::exists(note));
  // The edited board has LF line ends.
  EXPECT_EQ(read_file(ws_ / "Alpha/TASKS.md"),
            "# Board\n## Done\n- [x] old\n## Next\n- [ ] first\n- [ ] Call the printer "
            "about toner\n\n");
  const json::Value log = value_of(call("activity_list", "{}"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "note_task");
  // The activity title takes just the first line of the note, unlike the task line, which holds
  // both.
  EXPECT_EQ(log[0]["title"], "Call the printer");
  EXPECT_EQ(log[0]["undo"]["cmd"], "undo_note");

  const std::string undo = args_of({{"receipt", receipt}});
  // The second call belongs to the failure message, which is evaluated only when the assertion
  // fails. After a successful undo it is not made, so the undo runs once.
  ASSERT_TRUE(call("undo_note", undo).ok) << call("undo_note", undo).json;
  // Undo takes out the one task line and does not bring back the CRLF line ends.
  EXPECT_EQ(read_file(ws_ / "Alpha/TASKS.md"),
            "# Board\n## Done\n- [x] old\n## Next\n- [ ] first\n\n");
  // Compares from the end of the front matter onwards, because captured_at depends on the clock.
  EXPECT_EQ(read_file(note).substr(read_file(note).find("---\nCall")),
            "---\nCall the printer\nabout toner");
  // The undone action stays in the log and is marked, not deleted.
  EXPECT_TRUE(value_of(call("activity_list", "{}"))[0].contains("undone_at"));
  // The first undo moved the note back to the inbox, so the same receipt finds nothing in the
  // trash.
  EXPECT_EQ(call("undo_note", undo).error_text(), "note_not_in_trash");
}

TEST_F(FilingTest, FilingRefusalsLeaveTheNoteInTheInbox) {
  write_file(ws_ / "Alpha/TASKS.md", "## Next\n- [ ] Same\n");
  const std::string same = capture("Same");
  // The board already has a task with this text, so filing is refused before the note is moved.
  EXPECT_EQ(file(same).error_text(), "task_exists");
  EXPECT_TRUE(fs::exists(same));

  const std::string other = capture(std::string(250, 'w'));
  // The board cannot be rewritten (its temporary sibling's name is taken by
  // a folder, which fails for every user, root included).
  fs::create_directory(ws_ / "Alpha/.TASKS.md.tmp");
  const Answer refused = file(other);
  // The folder has to go before the second attempt below, which files the same note successfully.
  fs::remove(ws_ / "Alpha/.TASKS.md.tmp");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_text(), "a folder is in the way of the temporary file .TASKS.md.tmp");
  EXPECT_TRUE(fs::exists(other));
  // The failed write changed neither side: the note is still in the inbox and the board has its
  // old text.
  EXPECT_EQ(read_file(ws_ / "Alpha/TASKS.md"), "## Next\n- [ ] Same\n");

  const json::Value receipt = value_of(file(other));
  // The task text is cut at 200 characters and an ellipsis is added, so 250 letters become 200 and
  // the mark.
  EXPECT_EQ(receipt["line"], "- [ ] " + std::string(200, 'w') + "…");

  // A name that holds a path is refused for its form, while the plain name "Beta" below passes
  // that check and fails because no such project exists.
  EXPECT_EQ(
      call("note_to_task", args_of({{"path", capture("x")}, {"project", "../x"}})).error_text(),
      "bad_project_name");
  EXPECT_EQ(
      call("note_to_task", args_of({{"path", capture("y")}, {"project", "Beta"}})).error_text(),
      "unknown_project");
}

TEST_F(FilingTest, UndoRefusesWhatChanged) {
  write_file(ws_ / "Alpha/TASKS.md", "## Next\n## Later\n");
  const std::string note = capture("Move me");
  json::Value receipt = value_of(file(note));
  // Moves the task to another column by hand. The receipt says Next, so undo no longer finds its
  // line there and refuses.
  write_file(ws_ / "Alpha/TASKS.md", "## Next\n## Later\n- [ ] Move me\n");
  EXPECT_EQ(call("undo_note", args_of({{"receipt", receipt}})).error_text(), "task_changed");
  // A refused undo leaves the note in the trash as well.
  EXPECT_FALSE(fs::exists(note));

  // The board is still changed at this point, yet the answer is now about the name: a taken place
  // in the inbox is checked before the board.
  write_file(note, "new note");
  EXPECT_EQ(call("undo_note", args_of({{"receipt", receipt}})).error_text(), "note_name_taken");

  json::Value odd = receipt;
  odd["kind"] = "poem";
  // Frees the note's name again, since otherwise "note_name_taken" would hide the errors checked
  // from here on.
  fs::remove(note);
  EXPECT_EQ(call("undo_note", args_of({{"receipt", odd}})).error_text(), "unknown_action: poem");
  odd = receipt;
  // The path starts in .trash but climbs out of it, so it is refused by its form.
  odd["trashed"] = (ws_ / ".trash/../x.md").string();
  EXPECT_EQ(call("undo_note", args_of({{"receipt", odd}})).error_text(), "bad_trash_path");
  odd = receipt;
  // A task receipt without a column does not say where the line was put, so there is nothing to
  // take back.
  odd["column"] = nullptr;
  EXPECT_EQ(call("undo_note", args_of({{"receipt", odd}})).error_text(), "nothing_to_undo");
}

}  // namespace
}  // namespace mvl

namespace mvl {
namespace {

// The project is fixed to Alpha, the one that FilingTest creates in SetUp.
std::string knowledge_args(const fs::path& note) {
  json::Value v = json::Value::object();
  v["path"] = note.string();
  v["project"] = "Alpha";
  return json::dump_compact(v);
}

// A note captured at noon of 2024-03-05, local time.
fs::path dated_note(const fs::path& ws, const std::string& name, const std::string& body) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  // A negative value lets mktime work out whether daylight saving time applies. The result matches
  // local noon in whatever time zone the test runs.
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  const fs::path note = ws / "_inbox" / name;
  write_file(note, "---\nstate: captured\ncaptured_at: " + std::to_string(secs) +
                       "\nresource: http://r\n---\n" + body);
  return note;
}

TEST_F(FilingTest, NoteToKnowledgeSharesTheNoteAndUndoTakesItBack) {
  const fs::path note = dated_note(ws_, "1-a.md", "\n  Release needs review!\nsecond line\n");
  const json::Value receipt = value_of(call("note_to_knowledge", knowledge_args(note)));
  EXPECT_EQ(receipt["kind"], "knowledge");
  // The file is named after the day of capture, not the day of sharing, followed by the slug of
  // the first line that has text.
  EXPECT_EQ(receipt["file"], "2024-03-05-release-needs-review.md");
  EXPECT_TRUE(receipt["column"].is_null());
  const fs::path shared = ws_ / "Alpha/knowledge/2024-03-05-release-needs-review.md";
  const std::string text = read_file(shared);
  EXPECT_TRUE(
      std::regex_match(text, std::regex("---\nkind: note\nvisibility: team\nshared_at: \\d+\n"
                                        "captured: 2024-03-05\norigin: single\nresource: http://r\n"
                                        "---\n\nRelease needs review!\nsecond line\n")))
      << text;
  // The receipt keeps a hash of the whole shared file, front matter included. Undo compares it to
  // see whether the file was edited.
  EXPECT_EQ(receipt["hash"], note_content_hash(text));
  EXPECT_TRUE(entries(ws_ / "Alpha/.mervoline/knowledge").empty());
  EXPECT_EQ(read_file(ws_ / "Alpha/.mervoline/shared-by-me.json"),
            "[\"knowledge/2024-03-05-release-needs-review.md\"]");
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(value_of(call("activity_list"))[0]["kind"], "note_knowledge");

  // A second note of the same first line takes the counter.
  const fs::path again = dated_note(ws_, "2-a.md", "Release needs review!");
  const json::Value second = value_of(call("note_to_knowledge", knowledge_args(again)));
  // The date and slug are the same as before, so the counter "-1" is added and the first shared
  // file is kept.
  EXPECT_EQ(second["file"], "2024-03-05-release-needs-review-1.md");

  // Edited since: refused. Deleted by hand: the note still comes back.
  write_file(shared, text + "more");
  EXPECT_EQ(call("undo_note", args_of({{"receipt", receipt}})).error_text(),
            "file_changed: knowledge/2024-03-05-release-needs-review.md");
  // Putting the same bytes back makes the hash match again, so the receipt works after all.
  write_file(shared, text);
  ASSERT_TRUE(call("undo_note", args_of({{"receipt", receipt}})).ok);
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(note));
  // Undo drops only its own file from the list; the second note is still shared.
  EXPECT_EQ(read_file(ws_ / "Alpha/.mervoline/shared-by-me.json"),
            "[\"knowledge/2024-03-05-release-needs-review-1.md\"]");
  fs::remove(ws_ / "Alpha/knowledge/2024-03-05-release-needs-review-1.md");
  ASSERT_TRUE(call("undo_note", args_of({{"receipt", second}})).ok);
  EXPECT_TRUE(fs::exists(again));

  const fs::path symbols = dated_note(ws_, "3-a.md", "!!! ???");
  // A first line without letters or digits gives no slug, and here the fallback is "notatka",
  // unlike the "task" of a captured note.
  EXPECT_EQ(value_of(call("note_to_knowledge", knowledge_args(symbols)))["file"],
            "2024-03-05-notatka.md");
}

TEST_F(ShellTest, InboxCountsAreZeroOnAnEmptyWorkspaceInRecordOrder) {
  use_workspace(workspace());
  // Compares the JSON as text, so the order of the keys is checked along with the zeros.
  EXPECT_EQ(call("inbox_counts").json,
            R"({"notes":0,"journal":0,"digest_work":0,"facts_open":0,"pm_reports":0,)"
            R"("decisions":0,"work":0})");
  use_workspace(workspace() / "missing");
  EXPECT_EQ(call("inbox_counts").error_text(), "no_workspace");
}

TEST_F(ShellTest, InboxCountsAddNotesAndTheCachedPortalCountsOfTheSignedInTeam) {
  const fs::path ws = workspace();
  // The cloud_id ties this project to the portal's number 11, which the cache entry below uses.
  write_file(make_project(ws, "alpha") / "_project.md", "---\ntitle: a\ncloud_id: 11\n---\n");
  use_workspace(ws);
  ASSERT_TRUE(call("capture_note", args_of({{"text", "Call Anna"}, {"url", nullptr}})).ok);
  ASSERT_TRUE(save_identity(Identity{7, "a@b.c", std::string(" "), 4, {}, std::nullopt, {}}).ok());
  // The aliases are the e-mail and the part before the "@".
  EXPECT_EQ(my_aliases(), (std::vector<std::string>{"a@b.c", "a"}));  // blank name: the e-mail
  ASSERT_TRUE(update_config([](AppConfig& c) {
                // The cached counts are read under the signed-in user and the selected team, so
                // this must match the 4 in the InboxKey.
                c.selected_team_id = 4;
                return true;
              }).ok());
  PortalInboxCache& cache = *app().context().states.find<PortalInboxCache>();
  cache.set_report_pending(InboxKey{7, 4}, 11, true);
  cache.set_report_pending(InboxKey{7, 4}, 99, true);  // no project of this workspace
  cache.set_open_decisions(InboxKey{7, 4}, 2);
  const json::Value counts = value_of(call("inbox_counts"));
  EXPECT_EQ(counts["notes"], 1);
  // Two reports are pending in the cache, but only 11 belongs to a project here, so the count is
  // 1.
  EXPECT_EQ(counts["pm_reports"], 1);
  EXPECT_EQ(counts["decisions"], 2);
  // The sum of one note, one report and two decisions.
  EXPECT_EQ(counts["work"], 4);

  // Filled for another team: the portal's counts read 0.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.selected_team_id = 5;
                return true;
              }).ok());
  // The cache still holds the entries of team 4. They are not shown for team 5, so only the note
  // is left in "work".
  const json::Value other = value_of(call("inbox_counts"));
  EXPECT_EQ(other["pm_reports"], 0);
  EXPECT_EQ(other["decisions"], 0);
  EXPECT_EQ(other["work"], 1);
  // Signed out: no aliases and no portal counts.
  clear_identity();
  EXPECT_TRUE(my_aliases().empty());
  EXPECT_EQ(value_of(call("inbox_counts"))["work"], 1);
}

}  // namespace
}  // namespace mvl
