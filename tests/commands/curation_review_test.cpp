// The digest review commands and the session review listings, called the
// way the front end calls them.
#include <gtest/gtest.h>

#include "curation/fact_files.h"
#include "curation/proposals.h"
#include "curation/state_files.h"
#include "documents/history.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::read_file;
using test::write_file;

// Runs the digest review commands against one stored proposal and checks their answers, the files
// they write and the activity log. The fixture saves a proposal with a journal text, two facts and
// three suggestions, and the tests name these by proposal id plus fact key or suggestion index. A
// decision is recorded in the proposal, so deciding twice is refused until the first decision is
// undone. Undo in turn compares the current file with what the decision wrote, and refuses when
// someone has edited it since.
class ReviewCommandsTest : public test::WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    alpha_ = make_project(workspace(), "Alpha");
    write_file(alpha_ / "TASKS.md",
               "## Do zrobienia\n\n- [ ] Napisać changelog\n\n## Zrobione\n\n");
    DigestProposal p;
    p.id = "Alpha-d20151";
    p.project = "Alpha";
    p.date = "d20151";
    // An hour old by the real clock, so the listing still reports the full 14 days left.
    p.created_secs = static_cast<std::uint64_t>(std::time(nullptr)) - 3600;
    p.reply.journal = "Zespół ustalił zasady wydań.";
    p.reply.facts = {
        Fact{"Release needs two reviewers.", "decision", 0.7, "q", "s1", {}, {}, {}, {}},
        Fact{"Builds run on Debian.", "reference", 1, "q", "s1", {}, {}, {}, {}}};
    // Position matters, because the commands pick a suggestion by index: 0 is the project status,
    // 1 a path that climbs out of the workspace, 2 a new task. Index 3 is therefore the first one
    // out of range.
    p.reply.status_suggestions = {
        {"project_status", "Alpha", "active", "done", "koniec"},
        {"file_status", "../../outside.md", "draft", "final", "?"},
        {"task_add", "Dodać testy", "", "", "brak"},
    };
    ASSERT_TRUE(
        save_digest_proposal(pending_digest_dir(workspace()) / "Alpha-d20151.json", p).ok());
  }

  // Relies on the log being listed newest first. Gives a null value when the log is empty.
  json::Value last_activity() {
    const json::Value list = value_of(call("activity_list", "{}"));
    return list.empty() ? json::Value() : list[0];
  }

  fs::path alpha_;
  // Keys are derived from the statement text, so these strings must match the facts in SetUp
  // character for character or the commands will not find them.
  const std::string k0_ = fact_key("Release needs two reviewers.");
  const std::string k1_ = fact_key("Builds run on Debian.");
};

TEST_F(ReviewCommandsTest, FactDecisionsBatchesAndTheirUndo) {
  const std::string args = R"({"id":"Alpha-d20151","key":")" + k0_ + R"(","decision":"share"})";
  const json::Value shared = value_of(call("decide_session_fact", args));
  EXPECT_EQ(shared["decision"], "share");
  // One decision sends each event once, although it touches both the knowledge folder and the
  // stored proposal.
  EXPECT_EQ(events_.count("files-changed"), 1u);
  EXPECT_EQ(events_.count("curation-changed"), 1u);
  const std::string file = shared["file"].get<std::string>();
  EXPECT_TRUE(fs::exists(alpha_ / "knowledge" / file));
  // The shared list holds paths relative to the project, while the log entry's target below is
  // absolute.
  EXPECT_EQ(read_shared_by_me(alpha_), std::vector<std::string>{"knowledge/" + file});
  json::Value entry = last_activity();
  EXPECT_EQ(entry["kind"], "fact_share");
  EXPECT_EQ(entry["target"], (alpha_ / "knowledge" / file).string());

  Answer again = call("decide_session_fact", args);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, "\"fact_decided\"");
  // Uses the second fact, which is still undecided, so the error can only come from the unknown
  // decision word.
  Answer bad = call("decide_session_fact",
                    R"({"id":"Alpha-d20151","key":")" + k1_ + R"(","decision":"maybe"})");
  EXPECT_EQ(bad.json, "\"unknown_decision: maybe\"");

  const json::Value receipt = value_of(call("keep_all_session_facts"));
  EXPECT_TRUE(receipt["batch"].get<std::string>().starts_with("b"));
  // Only the undecided fact is taken: of the two, the first was already shared, which leaves 1.
  EXPECT_EQ(receipt["count"], 1);
  entry = last_activity();
  EXPECT_EQ(entry["kind"], "facts_keep_all");
  EXPECT_EQ(entry["detail"], "1");
  // With nothing left to keep the command still succeeds and reports 0.
  EXPECT_EQ(value_of(call("keep_all_session_facts"))["count"], 0);

  const json::Value undo = entry["undo"];
  // Replays the undo exactly as it was logged; the answer is the number of facts taken back.
  EXPECT_EQ(value_of(call(undo["cmd"].get<std::string>(), json::dump_compact(undo["args"]))), 1);
  // The newest row is the batch itself, now marked. Neither the empty second batch nor the undo
  // put a row above it.
  EXPECT_TRUE(last_activity().contains("undone_at"));
  // The private file name joins the proposal date and a slug of the statement.
  EXPECT_FALSE(fs::exists(alpha_ / ".mervoline/knowledge/d20151-builds-run-on-debian.md"));
  EXPECT_TRUE(fs::exists(alpha_ / "knowledge" / file));  // not part of the batch

  // The shared fact was decided on its own, so it needs its own undo, which removes the file from
  // the knowledge folder.
  EXPECT_TRUE(call("undo_session_fact", R"({"id":"Alpha-d20151","key":")" + k0_ + "\"}").ok);
  EXPECT_FALSE(fs::exists(alpha_ / "knowledge" / file));
}

TEST_F(ReviewCommandsTest, JournalDecisionKeepsHistoryAndRefusesAChangedUndo) {
  const fs::path journal = workspace() / "journal.md";
  write_file(journal, "# Dziennik\n\n## 2025-01-01 — starszy\n\nStary wpis.\n");
  // A null body accepts the journal text as the proposal has it.
  ASSERT_TRUE(
      call("decide_digest_journal", R"({"id":"Alpha-d20151","accept":true,"body":null})").ok);
  const std::string text = read_file(journal);
  EXPECT_EQ(text.find("# Dziennik\n\n## "), 0u);
  // Together with the check above, this places the new entry under the title and ahead of the
  // older one.
  EXPECT_LT(text.find("digest: Alpha\n\nZespół ustalił zasady wydań.\n"), text.find("starszy"));
  EXPECT_EQ(list_history(workspace(), journal).size(), 2u);
  EXPECT_EQ(last_activity()["kind"], "journal_accept");
  EXPECT_EQ(last_activity()["title"], "Zespół ustalił zasady wydań.");

  std::string edited = text;
  // Changes a single ASCII letter inside the accepted entry. That replaces one byte and keeps the
  // UTF-8 text valid.
  edited.replace(edited.find("wydań"), 1, "W");
  write_file(journal, edited);
  Answer undo = call("undo_digest_journal", R"({"id":"Alpha-d20151"})");
  EXPECT_EQ(undo.json, "\"journal_entry_changed\"");
  // The refused undo must leave the hand-edited journal byte for byte as it was.
  EXPECT_EQ(read_file(journal), edited);
  // Since the undo failed, the acceptance still stands and even a rejection is refused.
  Answer twice = call("decide_digest_journal", R"({"id":"Alpha-d20151","accept":false})");
  EXPECT_EQ(twice.json, "\"entry_decided\"");
}

TEST_F(ReviewCommandsTest, SuggestionsApplyUndoAndRefuse) {
  // A project status accepted, changed by hand to a third status, then undone.
  ASSERT_TRUE(
      call("decide_digest_suggestion", R"({"id":"Alpha-d20151","index":0,"accept":true})").ok);
  EXPECT_NE(read_file(alpha_ / "_project.md").find("status: done"), std::string::npos);
  EXPECT_EQ(
      call("decide_digest_suggestion", R"({"id":"Alpha-d20151","index":0,"accept":true})").json,
      "\"suggestion_decided\"");
  ASSERT_TRUE(
      call("set_project_status", R"({"path":")" + alpha_.string() + R"(","status":"on-hold"})").ok);
  // The accept wrote "done" but the project now says "on-hold", so restoring "active" would
  // overwrite a later choice.
  EXPECT_EQ(call("undo_digest_suggestion", R"({"id":"Alpha-d20151","index":0})").json,
            "\"status_changed\"");
  // Set back by hand: the undo succeeds without writing.
  ASSERT_TRUE(
      call("set_project_status", R"({"path":")" + alpha_.string() + R"(","status":"active"})").ok);
  EXPECT_TRUE(call("undo_digest_suggestion", R"({"id":"Alpha-d20151","index":0})").ok);

  // A suggested file outside the workspace is refused before it is read.
  write_file(workspace().parent_path() / "outside.md", "---\nstatus: draft\n---\n");
  // The file exists and has the status the suggestion expects, so its location is the only ground
  // for refusing it.
  EXPECT_EQ(
      call("decide_digest_suggestion", R"({"id":"Alpha-d20151","index":1,"accept":true})").json,
      "\"outside_workspace\"");
  EXPECT_EQ(read_file(workspace().parent_path() / "outside.md"), "---\nstatus: draft\n---\n");
  // A failed accept records no decision, which leaves the suggestion open for rejection.
  EXPECT_TRUE(
      call("decide_digest_suggestion", R"({"id":"Alpha-d20151","index":1,"accept":false})").ok);
  EXPECT_EQ(last_activity()["kind"], "suggestion_reject");

  // A task added and taken back.
  ASSERT_TRUE(
      call("decide_digest_suggestion", R"({"id":"Alpha-d20151","index":2,"accept":true})").ok);
  EXPECT_NE(read_file(alpha_ / "TASKS.md").find("Dodać testy"), std::string::npos);
  EXPECT_EQ(last_activity()["detail"], "task_add");
  // The undo removes the added line from the board again.
  ASSERT_TRUE(call("undo_digest_suggestion", R"({"id":"Alpha-d20151","index":2})").ok);
  EXPECT_EQ(read_file(alpha_ / "TASKS.md").find("Dodać testy"), std::string::npos);
  EXPECT_EQ(
      call("decide_digest_suggestion", R"({"id":"Alpha-d20151","index":3,"accept":false})").json,
      "\"suggestion_gone\"");
}

TEST_F(ReviewCommandsTest, ListingsAndRejection) {
  const json::Value views = value_of(call("session_review"));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["days_left"], 14);
  EXPECT_EQ(views[0]["facts"].size(), 2u);
  // Each view carries the index that the decide and undo commands expect back.
  EXPECT_EQ(views[0]["suggestions"][2]["index"], 2);
  // Taken before any decision, when both listings must agree completely.
  EXPECT_EQ(value_of(call("session_review_peek")), views);
  // The stored records, decisions included.
  ASSERT_TRUE(call("decide_session_fact",
                   R"({"id":"Alpha-d20151","key":")" + k1_ + R"(","decision":"keep"})")
                  .ok);
  const json::Value stored = value_of(call("list_digest_proposals"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], "Alpha-d20151");
  EXPECT_EQ(stored[0]["reply"]["facts"][0]["statement"], "Release needs two reviewers.");
  EXPECT_EQ(stored[0]["reply"]["status_suggestions"].size(), 3u);
  // The decision is stored beside the reply under the fact's key; the facts and suggestions in the
  // reply stay complete.
  EXPECT_EQ(stored[0]["decisions"]["facts"][k1_]["decision"], "keep");
  // Rejecting an unknown id succeeds and leaves the real proposal alone, as the next call shows.
  EXPECT_TRUE(call("reject_digest_proposal", R"({"id":"nobody"})").ok);
  EXPECT_TRUE(call("reject_digest_proposal", R"({"id":"Alpha-d20151"})").ok);
  EXPECT_TRUE(value_of(call("session_review_peek")).empty());
  EXPECT_TRUE(value_of(call("list_digest_proposals")).empty());

  // Without a workspace folder the two review listings report an error, while the plain list of
  // proposals answers with an empty array.
  fs::remove_all(workspace());
  EXPECT_EQ(call("session_review").json, "\"no_workspace\"");
  EXPECT_EQ(call("session_review_peek").json, "\"no_workspace\"");
  EXPECT_EQ(value_of(call("list_digest_proposals")), json::Value::array());
}

}  // namespace
}  // namespace mvl
