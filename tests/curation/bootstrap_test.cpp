/*
 * Tests how old session files become one stored proposal of facts, tasks and a journal for a new
 * project. The merge, the candidates' JSON and the proposal id are first checked alone, on replies
 * built in memory. The fixture then runs the whole path: it writes session files, answers each
 * prompt from a list in order, and reads the saved proposal back from disk. The clock is a fixed
 * number, and both the proposal's file name and the age of a session depend on it. Runs within one
 * test share the workspace, so an earlier proposal is still there for a later one.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "curation/bootstrap.h"
#include "curation/proposals.h"
#include "support/temp_env.h"
#include "workspace/collections.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Kind and quote are the same for all facts, so the tests tell them apart by statement, importance
// and session.
Fact fact(std::string statement, double importance, std::string sid = "aaaaaaaa-0001") {
  return Fact{
      std::move(statement), "decision", importance, "cytat", std::move(sid), {}, {}, {}, {}};
}
// The current and suggested texts stay empty, as the merge is checked by kind and path alone.
StatusSuggestion suggestion(std::string kind, std::string path) {
  return StatusSuggestion{std::move(kind), std::move(path), "", "", "powód"};
}

TEST(MergeBatchReplies, JournalsFactsAndSuggestions) {
  DigestReply first;
  first.journal = "Okres pierwszy.";
  // The less important fact comes first, so that the expected order shows the sorting.
  first.facts = {fact("Cena to 10 zł.", 0.5), fact("Klient chce PDF.", 0.9)};
  // The two spaces and the capitals matter: the second reply repeats this task as "napisz raport",
  // which counts as the same one, and the first spelling is kept. The file_status suggestion does
  // not survive the merge.
  first.status_suggestions = {suggestion("task_add", "Napisz  Raport"),
                              suggestion("project_status", "active"),
                              suggestion("file_status", "a.md"), suggestion("task_done", "Szkic")};
  DigestReply second;
  // Apart from the leading spaces this is the first reply's fact. Its importance of 0.99 is
  // ignored, because the first with a key wins, and 0.5 stays.
  second.facts = {fact("  Cena to 10 zł.", 0.99), fact("Termin: maj.", 0.9)};
  second.status_suggestions = {suggestion("task_add", "napisz raport"),
                               suggestion("task_done", "Szkic"),
                               suggestion("project_status", "on-hold")};
  // With "Napisz  Raport" there are now seven different additions. Five are kept, so the first
  // four of these get in and "Zadanie 4" and "Zadanie 5" fall out. The task_done entry does not
  // use up a place.
  for (int i = 0; i < 6; ++i)
    second.status_suggestions.push_back(suggestion("task_add", "Zadanie " + std::to_string(i)));
  DigestReply third;
  third.journal = "Okres trzeci.";
  // Three different facts came before, which makes 15. The merge keeps 12, so "Fakt 9" to "Fakt
  // 11" are cut.
  for (int i = 0; i < 12; ++i) third.facts.push_back(fact("Fakt " + std::to_string(i), 0.1));

  const DigestReply merged = merge_batch_replies({first, second, third});
  // The second reply has no journal and leaves no gap between the other two.
  EXPECT_EQ(merged.journal, "Okres pierwszy.\n\nOkres trzeci.");
  ASSERT_EQ(merged.facts.size(), 12u);
  // One fact per key (the first wins), best first, equal importance in order.
  EXPECT_EQ(merged.facts[0].statement, "Klient chce PDF.");
  EXPECT_EQ(merged.facts[1].statement, "Termin: maj.");
  EXPECT_EQ(merged.facts[2].statement, "Cena to 10 zł.");
  EXPECT_EQ(merged.facts[2].importance, 0.5);
  EXPECT_EQ(merged.facts[3].statement, "Fakt 0");
  EXPECT_EQ(merged.facts[11].statement, "Fakt 8");

  std::vector<std::pair<std::string, std::string>> kept;
  for (const StatusSuggestion& s : merged.status_suggestions) kept.emplace_back(s.kind, s.path);
  // Tasks keep the order in which they came. Of the two project statuses the later one, "on-hold",
  // is kept, and it goes to the end.
  EXPECT_EQ(kept,
            (std::vector<std::pair<std::string, std::string>>{{"task_add", "Napisz  Raport"},
                                                              {"task_done", "Szkic"},
                                                              {"task_add", "Zadanie 0"},
                                                              {"task_add", "Zadanie 1"},
                                                              {"task_add", "Zadanie 2"},
                                                              {"task_add", "Zadanie 3"},
                                                              {"project_status", "on-hold"}}));
  EXPECT_EQ(merge_batch_replies({}), DigestReply{});
}

TEST(BootstrapCandidates, CompactWithSortedKeys) {
  DigestReply reply;
  reply.facts = {fact("F", 0.5)};
  reply.status_suggestions = {suggestion("task_add", "T"), suggestion("task_done", "D")};
  // Periods ("okres") are numbered from 1, a missing journal is written as null, and only task_add
  // paths reach the tasks, so "D" is left out.
  EXPECT_EQ(
      bootstrap_candidates_json({reply}),
      R"([{"facts":[{"importance":0.5,"kind":"decision","quote":"cytat","sid":"aaaaaaaa-0001","statement":"F"}],)"
      R"("journal":null,"okres":1,"tasks":["T"]}])");
  // The slash becomes an underscore, and whole days are counted: the 5 seconds past day 20000 are
  // dropped.
  EXPECT_EQ(bootstrap_proposal_id("clients/alpha", 86400 * 20000 + 5),
            "clients_alpha-history-d20000");
}

// A first curation over a workspace with claude replaced by a table of
// replies.
class BootstrapCuration : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    project = workspace() / "alpha";
    write_file(project / "_project.md", "---\ntitle: Alpha\n---\nSklep rowerowy dla klientów.\n");
    write_file(project / "TASKS.md", "## To do\n");
  }

  // Writes one user message per line and quotes the text as JSON, so any text keeps to its line.
  // The modified time is handed over as a number and not taken from the file, which lets a test
  // choose a session's age.
  BootstrapSession session(const std::string& id, std::uint64_t modified,
                           const std::vector<std::string>& texts) {
    std::string lines;
    for (const std::string& text : texts) {
      lines += R"({"type":"user","message":{"content":)" + json::quote(text) + "}}\n";
    }
    const fs::path file = dir() / "sessions" / (id + ".jsonl");
    write_file(file, lines);
    return {id, file, modified};
  }

  // Runs the curation once, with the replies used up in call order. Prompts and stages are cleared
  // first, so their counts belong to the latest run, while the files in the workspace stay.
  Result<BootstrapOutcome> run(const std::vector<BootstrapSession>& sessions,
                               std::vector<Result<std::string>> replies) {
    prompts.clear();
    stages.clear();
    std::size_t next = 0;
    BootstrapServices services{
        review, ledger, labels,
        [&](const fs::path&, std::string_view prompt) -> Result<std::string> {
          prompts.emplace_back(prompt);
          // A call beyond the list gets text that is not JSON, so an unplanned call ends as an
          // unreadable answer and also shows in prompts.
          return next < replies.size() ? replies[next++] : Result<std::string>("garbage");
        },
        now};
    return bootstrap_curation(workspace(), "alpha", sessions, "rowery", services, dir(),
                              [&](std::string_view stage, std::size_t done, std::size_t total) {
                                stages.emplace_back(std::string(stage), done, total);
                              });
  }

  // Looks for the file under the id of the fixture's day. An empty text counts as no proposal, and
  // so does one that cannot be parsed.
  std::optional<DigestProposal> stored() {
    const std::string text = read_file(pending_digest_dir(workspace()) /
                                       (bootstrap_proposal_id("alpha", now) + ".json"));
    if (text.empty()) return std::nullopt;
    Result<DigestProposal> proposal = read_proposal_text(text);
    return proposal.ok() ? std::optional(*proposal) : std::nullopt;
  }

  fs::path project;
  ReviewLock review;
  DigestLedgerLock ledger;
  SessionLabelCache labels;
  // One hour into day 20000, so sessions or saves some seconds apart still belong to the same day.
  std::uint64_t now = 86400 * 20000 + 3600;
  std::vector<std::string> prompts;
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> stages;
};

// Holds one journal text, one task and one fact, the counts that the tests below build on.
const std::string kReply =
    R"({"journal":"Start sklepu.","status_suggestions":[{"kind":"task_add","path":"Zamów rowery","current":"","suggested":"","reason":"r"}],)"
    R"("facts":[{"statement":"Klient wybrał rowery miejskie.","kind":"decision","importance":0.8,"quote":"q","sid":"aaaaaaaa-0001"}]})";

TEST_F(BootstrapCuration, OneBatchIsSavedWithoutAMergeRun) {
  // The ages fall on both sides of the two-day limit for the ledger: 100 seconds and ten days.
  const std::vector<BootstrapSession> sessions = {
      session("aaaaaaaa-0001", now - 100,
              {"Sklep z rowerami: decyzja o cenie.", "Potem o rowerach."}),
      session("bbbbbbbb-0002", now - 10 * 86400, {"Nic do rzeczy."}),
  };
  // The answer sits in a code fence, which has to be taken off before parsing.
  const Result<BootstrapOutcome> outcome =
      run(sessions, {std::string("```json\n") + kReply + "\n```"});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, (BootstrapOutcome{2, 2, 1, 1, 1, 1, 0}));
  // A single batch has nothing to merge with, so one prompt is the whole cost.
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("--- sesja aaaaaaaa-0001 ---\nU: Sklep z rowerami"), std::string::npos);
  // Reading counts the sessions already done, 0 and then 1 of 2, and has no closing step of its
  // own; summarising does report 1 of 1.
  EXPECT_EQ(stages,
            (std::vector<std::tuple<std::string, std::size_t, std::size_t>>{{"reading", 0, 2},
                                                                            {"reading", 1, 2},
                                                                            {"summarising", 0, 1},
                                                                            {"summarising", 1, 1},
                                                                            {"finishing", 0, 1}}));
  const std::optional<DigestProposal> proposal = stored();
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->project, "alpha");
  EXPECT_EQ(proposal->date, "d20000");
  EXPECT_EQ(proposal->created_secs, now);
  EXPECT_EQ(proposal->reply.journal, "Start sklepu.");
  ASSERT_EQ(proposal->reply.facts.size(), 1u);
  // Only the session of the last two days goes to the daily digest's ledger.
  EXPECT_EQ(digest_ledger_offset(workspace(), "alpha", "aaaaaaaa-0001"),
            fs::file_size(sessions[0].path));
  // An offset of 0 means nothing is recorded, so this session is not marked as read.
  EXPECT_EQ(digest_ledger_offset(workspace(), "alpha", "bbbbbbbb-0002"), 0u);
}

TEST_F(BootstrapCuration, UnreadableRepliesAndRunErrors) {
  const std::vector<BootstrapSession> sessions = {
      session("aaaaaaaa-0001", now, {"Decyzja: cena i budżet."})};
  // The first answer is no JSON and the second has a fact without its fields. With its only batch
  // unreadable after two tries, the run fails and saves nothing.
  Result<BootstrapOutcome> outcome =
      run(sessions, {std::string("no json"), std::string("{\"facts\":[{}]}")});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), kHistoryUnreadable);
  EXPECT_EQ(prompts.size(), 2u);
  EXPECT_FALSE(stored());

  // A parse failure is asked once more; the second answer counts.
  outcome = run(sessions, {std::string("prose"), kReply});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // A batch that succeeds at the second try does not count as failed.
  EXPECT_EQ(outcome->failed, 0u);
  EXPECT_EQ(prompts.size(), 2u);

  // An error of the agent run itself comes back with its own text and is not turned into
  // kHistoryUnreadable.
  outcome = run(sessions, {Result<std::string>(Error{"claude_not_found"})});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "claude_not_found");

  // Nothing selected: no batch, no agent run, nothing saved.
  const std::vector<BootstrapSession> idle = {session("cccccccc-0003", now, {"ok"})};
  // The successful run above saved a proposal under the same day's id. Without this removal
  // stored() would find that one.
  std::filesystem::remove_all(pending_digest_dir(workspace()));
  outcome = run(idle, {});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, (BootstrapOutcome{1, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(prompts.empty());
  EXPECT_FALSE(stored());
}

TEST_F(BootstrapCuration, TwoBatchesMergeByTheAgentOrLocally) {
  // Two sessions of about 40 kB each need two batches.
  std::vector<std::string> a, b;
  // Each text names the topic and a decision so that it is selected, and the padding brings it to
  // nearly 2 kB.
  for (int i = 0; i < 20; ++i) a.push_back("Rowery decyzja cena " + std::string(1900, 'a'));
  for (int i = 0; i < 20; ++i) b.push_back("Rowery decyzja budżet " + std::string(1900, 'b'));
  const std::vector<BootstrapSession> sessions = {session("aaaaaaaa-0001", now - 5, a),
                                                  session("bbbbbbbb-0002", now - 1, b)};
  // Its importance of 0.9 is above the 0.8 in kReply, so the local merge has to put this later
  // fact first.
  const std::string other =
      R"({"journal":null,"status_suggestions":[],"facts":[{"statement":"Budżet to 5000 zł.","kind":"decision","importance":0.9,"quote":"q","sid":"bbbbbbbb-0002"}]})";
  const std::string merged = R"({"journal":"Razem.","status_suggestions":[],"facts":[]})";
  // The first two replies answer the batches and the third answers the merge.
  Result<BootstrapOutcome> outcome = run(sessions, {kReply, other, merged});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->batches, 2u);
  ASSERT_EQ(prompts.size(), 3u);
  // The second period is among the candidates, so the merge prompt covers both batches.
  EXPECT_NE(prompts[2].find(R"("okres":2)"), std::string::npos);
  EXPECT_EQ(stored()->reply.journal, "Razem.");
  // A journal alone makes the merge answer count. It is taken as it is, and the two facts of the
  // batches are not added back.
  EXPECT_EQ(outcome->facts, 0u);

  // A merge answer with neither journal nor facts gives way to the local merge.
  outcome = run(sessions, {kReply, other, std::string(R"({"journal":null,"facts":[]})")});
  ASSERT_TRUE(outcome.ok());
  // One fact from each batch, and the one task of kReply.
  EXPECT_EQ(outcome->facts, 2u);
  EXPECT_EQ(outcome->tasks, 1u);
  EXPECT_EQ(stored()->reply.journal, "Start sklepu.");
  EXPECT_EQ(stored()->reply.facts[0].statement, "Budżet to 5000 zł.");
}

TEST_F(BootstrapCuration, SecondSaveOfTheDayKeepsDecidedFacts) {
  DigestReply first;
  first.journal = "Pierwszy.";
  first.facts = {fact("Decided fact.", 0.5), fact("Undecided fact.", 0.4)};
  ASSERT_TRUE(save_bootstrap_proposal(review, labels, workspace(), "alpha", first, now).ok());
  DigestProposal decided = *stored();
  // A decision is filed under the key of its fact, so it can be found again when a later reply
  // brings the same statement.
  decided.decisions.facts[fact_key("Decided fact.")] =
      FactDecision{"keep", "x.md", now, "single", std::nullopt};
  decided.decisions.journal = "accepted";
  // Written straight to the proposal's file, so the next save meets the decisions on disk.
  ASSERT_TRUE(
      save_digest_proposal(pending_digest_dir(workspace()) / (decided.id + ".json"), decided).ok());

  DigestReply second;
  second.journal = "Drugi.";
  second.facts = {fact("Decided fact.", 0.9), fact("New fact.", 0.3)};
  // A minute later is still day 20000, so the id and the file are the same and this save has to
  // join with what is there.
  ASSERT_TRUE(save_bootstrap_proposal(review, labels, workspace(), "alpha", second, now + 60).ok());
  const DigestProposal again = *stored();
  EXPECT_EQ(again.reply.journal, "Drugi.");
  // The decided fact stays and the new one follows it. "Undecided fact." is gone, since no
  // decision held it and the second reply does not repeat it.
  ASSERT_EQ(again.reply.facts.size(), 2u);
  EXPECT_EQ(again.reply.facts[0].statement, "Decided fact.");
  // The stored version of a decided fact wins over the new one, which came with 0.9.
  EXPECT_EQ(again.reply.facts[0].importance, 0.5);
  EXPECT_EQ(again.reply.facts[1].statement, "New fact.");
  // The journal's decision stays too, although its text is now the second one.
  EXPECT_EQ(again.decisions, decided.decisions);
}

}  // namespace
}  // namespace mvl
