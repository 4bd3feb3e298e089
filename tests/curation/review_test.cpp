// The review of pending proposals: fact decisions and batches, the journal
// entry, status suggestion records, pruning and counting, and the views.
#include <gtest/gtest.h>

#include <thread>

#include "core/file_read.h"
#include "curation/fact_files.h"
#include "curation/review.h"
#include "curation/review_views.h"
#include "curation/state_files.h"
#include "documents/history.h"
#include "documents/inbox.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Also the at of the default capture, so it turns up in shared_at lines and batch names below.
constexpr std::uint64_t kNow = 1741084800;  // d20151
constexpr std::uint64_t kDay = 86400;

// Only the statement varies. The fact key depends on it alone, so two calls with the same text
// make twins.
Fact fact(std::string statement) {
  return Fact{std::move(statement), "decision", 0.5, "quote", "sid-1", {}, {}, {}, {}};
}

class ReviewTest : public test::TempDirTest {
 protected:
  ReviewLock review;
  KnowledgeListsLock lists;
  SessionLabelCache labels;
  // Built from the three members above it, so it has to stay below them: members are initialised
  // in order of declaration.
  ReviewStates states{review, lists, labels};
  // The date of the capture, its author, and the time `at` that is stamped on each decision.
  FactCapture capture{"2025-03-04", std::string("Anna"), kNow};

  fs::path root() const { return workspace(); }

  // Saves a proposal of project Alpha under its id and returns the kept copy. Changes to that copy
  // reach the disk only through save(). The reference points into a vector, so it is valid only
  // until the next add().
  DigestProposal& add(std::string id, std::uint64_t created, std::vector<Fact> facts = {},
                      std::optional<std::string> journal = std::nullopt,
                      std::vector<StatusSuggestion> suggestions = {}) {
    DigestProposal p;
    p.id = id;
    p.project = "Alpha";
    p.date = digest_day_tag(created);
    p.created_secs = created;
    p.reply.facts = std::move(facts);
    p.reply.journal = std::move(journal);
    p.reply.status_suggestions = std::move(suggestions);
    proposals_.push_back(p);
    EXPECT_TRUE(save_digest_proposal(pending_digest_dir(root()) / (id + ".json"), p).ok());
    return proposals_.back();
  }
  void save(const DigestProposal& p) {
    ASSERT_TRUE(save_digest_proposal(pending_digest_dir(root()) / (p.id + ".json"), p).ok());
  }
  // A failed load marks the test as failed and returns an empty proposal, so the caller's checks
  // go on without touching a missing value.
  DigestProposal load(const std::string& id) {
    Result<StoredProposal> s = load_digest_proposal(root(), id);
    EXPECT_TRUE(s.ok());
    return s.ok() ? s.value().proposal : DigestProposal{};
  }

 private:
  std::vector<DigestProposal> proposals_;
};

TEST_F(ReviewTest, KeepShareRejectAndTheirUndo) {
  // The fourth statement equals the first once trimmed. Both have key k0, so a single decision
  // settles the two of them.
  add("p1", kNow,
      {fact("Release needs two reviewers."), fact("Builds run on Debian."),
       fact("Deploys happen on Fridays."), fact("  Release needs two reviewers.\n")});
  const std::string k0 = fact_key("Release needs two reviewers.");
  const std::string k1 = fact_key("Builds run on Debian.");
  const std::string k2 = fact_key("Deploys happen on Fridays.");

  // Decision words are matched with their case. The refused call records nothing, which is why the
  // same fact can still be kept right after it.
  EXPECT_EQ(decide_proposal_fact(states, root(), "p1", k0, "Keep", "single", {}, capture).error(),
            "unknown_decision: Keep");
  Result<FactDecision> kept =
      decide_proposal_fact(states, root(), "p1", k0, "keep", "single", {}, capture);
  ASSERT_TRUE(kept.ok()) << kept.error();
  // The file name is the day tag of the proposal followed by the statement in lower case with
  // dashes. The last member, the batch, is unset for a single decision.
  EXPECT_EQ(kept.value(), (FactDecision{"keep", "d20151-release-needs-two-reviewers.md", kNow,
                                        "single", std::nullopt}));
  const fs::path priv = root() / "Alpha/.mervoline/knowledge/d20151-release-needs-two-reviewers.md";
  ASSERT_TRUE(fs::exists(priv));
  // Deciding it again, or its twin with the same trimmed statement.
  EXPECT_EQ(decide_proposal_fact(states, root(), "p1", k0, "reject", "single", {}, capture).error(),
            "fact_decided");
  EXPECT_EQ(read_file(priv).find("visibility: private"), read_file(priv).find("visibility"));
  // An unknown key and an unknown proposal have separate errors, so a caller can tell a changed
  // proposal from a vanished one.
  EXPECT_EQ(
      decide_proposal_fact(states, root(), "p1", "000000000000", "keep", "single", {}, capture)
          .error(),
      "fact_not_in_proposal");
  EXPECT_EQ(decide_proposal_fact(states, root(), "gone", k0, "keep", "single", {}, capture).error(),
            "proposal_gone");

  // Share: the file lands in knowledge/ with shared_at and is listed.
  Result<FactDecision> shared =
      decide_proposal_fact(states, root(), "p1", k1, "share", "single", {}, capture);
  ASSERT_TRUE(shared.ok()) << shared.error();
  const fs::path pub = root() / "Alpha/knowledge/d20151-builds-run-on-debian.md";
  // shared_at takes the capture's time, not the clock's, which makes the result repeatable.
  EXPECT_NE(read_file(pub).find("visibility: team\nshared_at: 1741084800\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / "Alpha/.mervoline/knowledge/d20151-builds-run-on-debian.md"));
  EXPECT_EQ(read_shared_by_me(root() / "Alpha"),
            std::vector<std::string>{"knowledge/d20151-builds-run-on-debian.md"});

  ASSERT_TRUE(decide_proposal_fact(states, root(), "p1", k2, "reject", "single", {}, capture).ok());
  // A rejection is recorded like the others but writes no file, so its undo has nothing to delete.
  EXPECT_EQ(load("p1").decisions.facts.at(k2).file, std::nullopt);

  // Undo removes the file of each kind; a file the user deleted is fine.
  ASSERT_TRUE(undo_fact_decision(review, root(), "p1", k1).ok());
  EXPECT_FALSE(fs::exists(pub));
  fs::remove(priv);
  ASSERT_TRUE(undo_fact_decision(review, root(), "p1", k0).ok());
  ASSERT_TRUE(undo_fact_decision(review, root(), "p1", k2).ok());
  // A repeated undo finds no decision and still succeeds, so a double click does no harm.
  ASSERT_TRUE(undo_fact_decision(review, root(), "p1", k2).ok());
  EXPECT_TRUE(load("p1").decisions.facts.empty());
}

TEST_F(ReviewTest, KeepAllAndUndoOfItsBatch) {
  add("old", kNow - 100, {fact("Old fact one."), fact("Old fact two.")});
  // The first two facts share one key and count once. With one old fact rejected below, the batch
  // keeps one old and two new facts, which gives the count of 3.
  add("new", kNow, {fact("New fact one."), fact("New fact one."), fact("New fact two.")});
  ASSERT_TRUE(decide_proposal_fact(states, root(), "old", fact_key("Old fact two."), "reject",
                                   "single", {}, capture)
                  .ok());
  Result<BatchReceipt> batch = keep_all_facts(states, root(), capture);
  ASSERT_TRUE(batch.ok()) << batch.error();
  // The batch name is "b" followed by the capture's time, and the decisions made in that run carry
  // it in every proposal touched.
  EXPECT_EQ(batch.value().batch, "b1741084800");
  EXPECT_EQ(batch.value().count, 3u);
  EXPECT_EQ(load("new").decisions.facts.at(fact_key("New fact two.")).batch, "b1741084800");
  EXPECT_EQ(load("new").decisions.facts.at(fact_key("New fact two.")).origin, "bulk");

  FactCapture later = capture;
  // A later time gives the second run another batch name. It finds nothing undecided, so the count
  // is 0 and the first batch stays as it was.
  later.at += 10;
  EXPECT_EQ(keep_all_facts(states, root(), later).value().count, 0u);
  // "b1" is a prefix of the real name and must match nothing: names are compared whole.
  EXPECT_EQ(undo_fact_batch(review, root(), "b1").value(), 0u);

  Result<std::uint64_t> undone = undo_fact_batch(review, root(), "b1741084800");
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone.value(), 3u);
  EXPECT_EQ(load("old").decisions.facts.size(), 1u);  // the single reject stays
  EXPECT_TRUE(load("new").decisions.facts.empty());
  std::error_code ec;
  // The undo removes the kept files of both proposals, not just their decisions. The overload with
  // an error code reports a missing folder without throwing.
  EXPECT_TRUE(fs::is_empty(root() / "Alpha/.mervoline/knowledge", ec));
}

// All decisions land in one proposal file, and each call reads it, adds its own and writes it
// back. The review lock has to span all three steps.
TEST_F(ReviewTest, EightThreadsDecidingOneProposalKeepAllEight) {
  std::vector<Fact> facts;
  for (int i = 0; i < 8; ++i)
    facts.push_back(fact("Parallel fact number " + std::to_string(i) + "."));
  add("p", kNow, facts);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (const Fact& f : facts) {
    // The key is computed before the thread starts and moved into it, so the thread does not
    // depend on the loop variable.
    threads.emplace_back([&, key = fact_key(f.statement)] {
      if (decide_proposal_fact(states, root(), "p", key, "keep", "single", {}, capture).ok()) ++ok;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // This is the check that catches lost updates: eight calls could each report success while a
  // later write dropped an earlier decision.
  EXPECT_EQ(load("p").decisions.facts.size(), 8u);
}

// corrects holds the card ids and corrected the cards with their texts. Dropping an id must shrink
// both, or the lists would disagree.
TEST_F(ReviewTest, DropCorrection) {
  Fact f = fact("Fixes a card.");
  f.corrects = {"c1", "c2"};
  f.corrected = {{"c1", "Old one"}, {"c2", "Old two"}};
  add("p", kNow, {f});
  const std::string key = fact_key(f.statement);
  ASSERT_TRUE(drop_correction(review, root(), "p", key, "c1").ok());
  // An id that is not in the list is no error and changes nothing.
  ASSERT_TRUE(drop_correction(review, root(), "p", key, "none").ok());
  const Fact stored = load("p").reply.facts[0];
  EXPECT_EQ(stored.corrects, std::vector<std::string>{"c2"});
  EXPECT_EQ(stored.corrected, (std::vector<SphereCard>{{"c2", "Old two"}}));
  EXPECT_EQ(drop_correction(review, root(), "p", "000000000000", "c2").error(),
            "fact_not_in_proposal");
  ASSERT_TRUE(decide_proposal_fact(states, root(), "p", key, "reject", "single", {}, capture).ok());
  // Once the fact is decided, its corrections are fixed.
  EXPECT_EQ(drop_correction(review, root(), "p", key, "c2").error(), "fact_decided");
}

TEST_F(ReviewTest, JournalAcceptUndoAndEdits) {
  add("p", kNow, {}, std::string("Zespół ustalił zasady."));
  add("empty", kNow);
  HistoryLock history;
  const fs::path journal = root() / "journal.md";
  // The heading uses the local date, which depends on the time zone of the machine, so the
  // expected text is computed instead of written out.
  const std::string date = local_date(static_cast<std::int64_t>(kNow)).value();
  const std::string entry = "## " + date + " \u2014 digest: Alpha\n\nZespół ustalił zasady.\n";

  // This proposal has no journal text of its own and the edit is blank, so there is nothing to
  // accept.
  EXPECT_EQ(
      decide_journal(review, root(), "empty", true, std::string("   "), kNow, &history).error(),
      "empty_entry");
  // A blank edit falls back to the text of the proposal instead of failing, as there is one here.
  ASSERT_TRUE(decide_journal(review, root(), "p", true, std::string("  "), kNow, &history).ok());
  // The journal did not exist, so it is created with its title line first.
  EXPECT_EQ(read_file(journal), "# Dziennik\n\n" + entry);
  EXPECT_EQ(list_history(root(), journal).size(), 1u);  // the new text (no file before)
  EXPECT_EQ(decide_journal(review, root(), "p", false, {}, kNow, &history).error(),
            "entry_decided");

  // Accept, undo, accept again: one recorded entry.
  ASSERT_TRUE(undo_journal_decision(review, root(), "p", &history, kNow).ok());
  // Undo takes out exactly the entry. The title that came with it stays, so the next accept starts
  // from an existing file.
  EXPECT_EQ(read_file(journal), "# Dziennik\n\n");
  ASSERT_TRUE(decide_journal(review, root(), "p", true, {}, kNow, &history).ok());
  // Both accepts produced the same text. It is recorded once, so the list does not grow with each
  // round.
  EXPECT_EQ(load("p").decisions.journal_entries, std::vector<std::string>{entry});

  // One character changed by the user: nothing changes.
  std::string edited = read_file(journal);
  // Turns "zasady" into "Zasady", the smallest edit that makes the recorded entry differ from the
  // one in the file.
  edited.replace(edited.find("zasady"), 1, "Z");
  write_file(journal, edited);
  // Undo looks for the recorded text as it was written. If the user has changed it, removing it
  // would lose their words, so the call fails and leaves both the file and the decision as they
  // are.
  EXPECT_EQ(undo_journal_decision(review, root(), "p", &history, kNow).error(),
            "journal_entry_changed");
  EXPECT_EQ(read_file(journal), edited);
  EXPECT_EQ(load("p").decisions.journal, "accepted");

  // A rejection's undo leaves the journal alone.
  add("r", kNow, {}, std::string("Inny wpis."));
  ASSERT_TRUE(decide_journal(review, root(), "r", false, {}, kNow, &history).ok());
  ASSERT_TRUE(undo_journal_decision(review, root(), "r", &history, kNow).ok());
  // The rejection wrote no entry, so its undo must not search the journal, which by now holds a
  // changed one.
  EXPECT_EQ(read_file(journal), edited);
  EXPECT_EQ(load("r").decisions.journal, std::nullopt);
}

TEST_F(ReviewTest, JournalHeaderBlockStaysOnTopAndUnreadableJournalStays) {
  add("p", kNow, {}, std::string("Nowy."));
  HistoryLock history;
  const fs::path journal = root() / "journal.md";
  // Everything before the first "## " heading counts as the header block, including the comment
  // line. A new entry goes below that block and above the older entries.
  write_file(journal, "# Dziennik\n<!-- notes -->\n\n## 2025-01-01 — older\n\nStary.\n");
  // An edited text replaces the proposal's "Nowy." and is trimmed first.
  ASSERT_TRUE(
      decide_journal(review, root(), "p", true, std::string(" Edytowany.\n"), kNow, &history).ok());
  const std::string date = local_date(static_cast<std::int64_t>(kNow)).value();
  EXPECT_EQ(read_file(journal),
            "# Dziennik\n<!-- notes -->\n\n## " + date +
                " \u2014 digest: Alpha\n\nEdytowany.\n\n## 2025-01-01 — older\n\nStary.\n");
  add("q", kNow, {}, std::string("Drugi."));
  // The byte 0xFF never occurs in UTF-8, so this file cannot be read as text.
  write_file(journal, std::string("# Dziennik\n\xff\n"));
  EXPECT_FALSE(decide_journal(review, root(), "q", true, {}, kNow, &history).ok());
  EXPECT_EQ(read_file(journal), std::string("# Dziennik\n\xff\n"));
  // The failure leaves no decision behind, so the entry can be accepted once the journal is
  // readable. Recording the decision before the journal is written would break this.
  EXPECT_EQ(load("q").decisions.journal, std::nullopt);
}

TEST_F(ReviewTest, SuggestionRecordsAndStatusUndoCheck) {
  add("p", kNow, {}, std::nullopt,
      {{"task_done", "Napisać changelog", "open", "done", "gotowe"},
       {"project_status", "Alpha", "active", "done", "koniec"}});
  {
    // Suggestion records take a guard the caller already holds, unlike the fact calls, which are
    // given the lock. The block ends the guard before the checks that follow.
    const ReviewGuard held(review);
    // Indexes start at 0 and there are two suggestions, so 2 is the first one out of range.
    EXPECT_EQ(decide_suggestion(held, root(), "p", 2, true, kNow, {}).error(), "suggestion_gone");
    // Applied keeps what was there before the change. The later undo needs it to know which status
    // to put back.
    Applied applied;
    applied.prev_status = "active";
    ASSERT_TRUE(decide_suggestion(held, root(), "p", 1, true, kNow, applied).ok());
  }
  EXPECT_EQ(suggestion_decision(root(), "p", 1), "accepted");
  EXPECT_EQ(suggestion_applied(root(), "p", 1)->prev_status, "active");
  EXPECT_EQ(suggestion_decision(root(), "p", 0), std::nullopt);
  EXPECT_EQ(digest_suggestion(root(), "p", 5).error(), "suggestion_gone");
  EXPECT_EQ(digest_suggestion(root(), "p", 1).value().second.suggested, "done");
  {
    const ReviewGuard held(review);
    ASSERT_TRUE(clear_suggestion_decision(held, root(), "p", 1).ok());
  }
  // Clearing the decision takes the applied record with it, so an old previous status cannot be
  // used by a later undo.
  EXPECT_EQ(suggestion_applied(root(), "p", 1), std::nullopt);

  using Opt = std::optional<std::string>;
  // The arguments are the previous status, the current one and the one that was applied. If the
  // current status already equals the previous, the undo has nothing to write and the result is an
  // empty optional.
  EXPECT_EQ(check_status_undo(Opt("A"), Opt("A"), "B").value(), std::nullopt);
  // The current status is still the applied B, so the result is the A to write back. With any
  // other current status, or none, a newer change would be overwritten and the undo is refused.
  EXPECT_EQ(check_status_undo(Opt("A"), Opt("B"), "B").value(), Opt("A"));
  EXPECT_EQ(check_status_undo(Opt("A"), Opt("C"), "B").error(), "status_changed");
  EXPECT_EQ(check_status_undo(Opt("A"), std::nullopt, "B").error(), "status_changed");
  // No previous status was recorded, so there is nothing to go back to even though the current one
  // is unchanged.
  EXPECT_EQ(check_status_undo(std::nullopt, Opt("B"), "B").error(), "no_previous_status");
}

TEST_F(ReviewTest, PruningAndOpenCounts) {
  // Two days old with no fact, journal or suggestion: nothing in it waits for a decision, so it is
  // pruned.
  add("empty", kNow - 2 * kDay);
  // Facts stay open for 14 days. At 15 days the undecided fact has expired, and with the journal
  // and the suggestion decided below, nothing holds this proposal.
  DigestProposal& stale = add("stale", kNow - 15 * kDay, {fact("Never decided.")},
                              std::string("Wpis."), {{"task_add", "x", "", "", ""}});
  stale.decisions.journal = "rejected";
  stale.decisions.journal_at = kNow - 2 * kDay;
  stale.decisions.suggestions["0"] = "accepted";
  // add() has already written the file without these decisions, so they have to be saved again.
  save(stale);
  DigestProposal young = stale;
  young.id = "young";
  // At 13 days the same undecided fact is still open. It keeps the proposal from being pruned and
  // is counted.
  young.created_secs = kNow - 13 * kDay;
  save(young);
  DigestProposal quiet = stale;
  quiet.id = "recent";
  // As old and as settled as stale, but decided only 100 seconds ago, so it must survive the
  // pruning.
  quiet.decisions.journal_at = kNow - 100;
  save(quiet);
  // Created after the given time. The times are unsigned, so a plain subtraction would wrap to a
  // huge age and the proposal would look expired.
  add("future", kNow + 1000, {fact("From the future.")});

  const OpenCounts counts = digest_open_counts(root(), kNow);
  // Work means journals and suggestions. Here each of them is decided or absent.
  EXPECT_EQ(counts.work, 0u);
  EXPECT_EQ(counts.facts, 2u);  // young and future; stale facts don't count

  EXPECT_EQ(prune_decided_proposals(review, root(), kNow), 2u);  // empty and stale
  std::vector<std::string> left;
  for (const DigestProposal& p : list_digest_proposals(root())) left.push_back(p.id);
  // Newest first by creation. The copies keep that order: 13 days for young, 15 for recent.
  EXPECT_EQ(left, (std::vector<std::string>{"future", "young", "recent"}));

  delete_digest_proposal(root(), "young");
  // An unknown id is ignored, so two of the three proposals remain.
  delete_digest_proposal(root(), "nobody");
  EXPECT_EQ(list_digest_proposals(root()).size(), 2u);
}

TEST_F(ReviewTest, ViewsOfAProposal) {
  write_file(root() / "Alpha/_project.md", "---\nsharing: \"team\"\n---\n");
  // One word more than the fact below, so the two are close but not equal, and the view should
  // flag the fact as similar.
  write_file(root() / "Alpha/knowledge/k.md", "Release needs two careful reviewers\n");
  Fact similar = fact("Release needs two reviewers");
  Fact judged = fact("Judged as a duplicate.");
  judged.kwel = FactVerdict{1, 1, std::string("card-9"), std::string("project"), 1, ""};
  Fact corrects = fact("Corrects cards.");
  corrects.corrects = {"c1", "c2"};
  // c1 has no stored card on purpose, to see how the view fills the gap.
  corrects.corrected = {{"c2", "Two"}};
  // Same statement, so the same key as the first fact. The other kind shows which twin the view
  // keeps.
  Fact twin = fact("Release needs two reviewers");
  twin.kind = "gotcha";
  DigestProposal& p =
      add("p", kNow - 3 * kDay - 3600, {similar, judged, corrects, twin}, std::string("Wpis."),
          {{"a", "", "", "", ""}, {"b", "", "", "", ""}, {"c", "", "", "", ""}});
  p.decisions.suggestions["2"] = "rejected";
  // "01" is not how index 1 is written, so this record must not count as a decision on the second
  // suggestion.
  p.decisions.suggestions["01"] = "accepted";
  p.decisions.facts[fact_key(judged.statement)] = FactDecision{"reject", {}, kNow, "single", {}};
  save(p);

  const DigestProposalView view = peek_session_review(root(), kNow).at(0);
  EXPECT_TRUE(view.project_shared);
  // The age is 3 days and one hour. Three whole days count, and 14 - 3 leaves 11.
  EXPECT_EQ(view.days_left, 11u);
  // Four facts go in, and the twins become one.
  ASSERT_EQ(view.facts.size(), 3u);
  EXPECT_EQ(view.facts[0].kind, "decision");  // the first of two twins
  EXPECT_TRUE(view.facts[0].similar);
  EXPECT_FALSE(view.facts[1].similar);  // decided: neither similar nor duplicate
  EXPECT_EQ(view.facts[1].duplicate, std::nullopt);
  // The order follows corrects, not the stored cards, and an id without a card gets an empty
  // statement.
  EXPECT_EQ(view.facts[2].corrects, (std::vector<SphereCard>{{"c1", ""}, {"c2", "Two"}}));
  EXPECT_EQ(view.suggestions[1].decision, std::nullopt);
  EXPECT_EQ(view.suggestions[2].decision, "rejected");

  // A stale proposal shows only its decided facts and no days left.
  p.created_secs = kNow - 15 * kDay;
  save(p);
  const DigestProposalView stale_view = peek_session_review(root(), kNow).at(0);
  // At 15 days the 14 are used up, and the value stops at 0 instead of wrapping below it.
  EXPECT_EQ(stale_view.days_left, 0u);
  ASSERT_EQ(stale_view.facts.size(), 1u);
  EXPECT_EQ(stale_view.facts[0].statement, judged.statement);

  // A reply is taken in only after this step. The three facts are a good one with extra members,
  // one whose kind has a capital letter, and one whose statement is blank.
  const std::vector<Fact> clean =
      sanitize_reply_facts({Fact{"Kept.",
                                 "gotcha",
                                 1,
                                 "q",
                                 "s",
                                 judged.kwel,
                                 std::string("L"),
                                 {"[a]", "b c"},
                                 {{"a", "x"}}},
                            Fact{"Dropped.", "Decision", 1, "q", "s", {}, {}, {}, {}},
                            Fact{"   ", "decision", 1, "q", "s", {}, {}, {}, {}}});
  ASSERT_EQ(clean.size(), 1u);
  // Only the first fact stays. The verdict, label and corrected cards it brought along are
  // cleared. Of the corrects ids "[a]" loses its brackets, and "b c" is dropped for the space
  // inside.
  EXPECT_EQ(clean[0], (Fact{"Kept.", "gotcha", 1, "q", "s", {}, {}, {"a"}, {}}));
}

// The peek only reads, while the session review prunes first and then builds its views, so the
// same state gives one view and then none.
TEST_F(ReviewTest, SessionReviewPrunesWhatThePeekStillLists) {
  DigestProposal& p = add("done", kNow - 3 * kDay, {fact("Decided long ago.")});
  // Decided two days ago and with nothing else in the proposal, so it is ready for pruning.
  p.decisions.facts[fact_key("Decided long ago.")] =
      FactDecision{"reject", {}, kNow - 2 * kDay, "single", {}};
  save(p);
  EXPECT_EQ(peek_session_review(root(), kNow).size(), 1u);
  EXPECT_TRUE(build_session_review(review, root(), kNow).empty());
  // The review removed the file itself, so the peek no longer finds the proposal either.
  EXPECT_TRUE(peek_session_review(root(), kNow).empty());
}

}  // namespace
}  // namespace mvl
