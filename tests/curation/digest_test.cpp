// The digest of one project, with the fake claude answering from a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../portal/fake_portal.h"
#include "../shell/fake_clock.h"
#include "core/json_record.h"
#include "curation/digest.h"
#include "curation/digest_schedule.h"
#include "curation/state_files.h"
#include "distill/scanner.h"
#include "portal/identity.h"
#include "shell/timers.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"
#include "workspace/collections.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// Two session ids; kSidA is also the one that fact_json names as the source of a fact.
const std::string kSidA = "0b7d6a1e-5555-4c3a-9d2b-5e6f7a8b9c0d";
const std::string kSidB = "1c8e7b2f-6666-4d4b-8e3c-6f7a8b9c0d1e";

// One user message as a transcript line. json::quote supplies the quotation marks and escapes, so
// the text may hold anything valid; the newline at the end is what makes the line count as
// complete.
std::string user_line(const std::string& text) {
  return R"({"type":"user","message":{"role":"user","content":)" + json::quote(text) + "}}\n";
}
std::string agent_line(const std::string& text) {
  // An agent message carries a list of content blocks, where the user's content is a plain string.
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":)" + json::quote(text) +
         "}]}}\n";
}
// The statement is pasted in unescaped, so it must hold no quotation marks or backslashes. Each
// fact claims to correct card-7 and card-9, but card_lines shows just card-7, which lets a test
// tell known cards from unknown ones.
std::string fact_json(const std::string& statement, double importance) {
  return R"({"statement":")" + statement + R"(","kind":"decision","importance":)" +
         std::to_string(importance) + R"(,"quote":"q","sid":")" + kSidA +
         R"(","corrects":["card-7","card-9"]})";
}

// The raw byte 0xff in place of "BAD".
std::string bad_byte(std::string line) { return line.replace(line.find("BAD"), 3, "\xff"); }
// A knowledge search that showed the session the card card-7.
std::string card_lines() {
  // The two lines belong together through the id k1. The result's content is JSON inside a JSON
  // string, hence the escaped quotation marks.
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"k1","name":"mcp__mervoline__search","input":{"query":"ceny"}}]}})"
         "\n"
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"k1","content":"{\"results\":[{\"knowledge_id\":\"card-7\",\"statement\":\"Ceny ustala marketing.\"}]}"}]}})"
         "\n";
}

// Moves the file's modification time back by an hour, so that the digest takes the session as
// finished; a file written just now counts as still being written.
void age(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Runs the digest of the project Alfa in a real workspace with a fake claude on PATH. The order in
// a test is: write transcripts, pool them, set the reply, call digest(), then read the proposal,
// the ledger and the pool. The fake leaves the prompt it received in claude-prompt.txt under
// home(), so a missing file means it was not started.
class ProjectDigest : public WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    reply_file_ = dir() / "reply.json";
    // Built here and not as a plain member because dir() is needed for the value, and that is
    // ready only after the base SetUp.
    file_ = std::make_unique<ScopedEnv>("FAKE_CLAUDE_REPLY_FILE", reply_file_.c_str());
    project_ = workspace() / "Alfa";
    write_file(project_ / "_project.md", "---\ncuration: on\n---\n# Alfa\n\nSklep z grami.\n");
    write_file(project_ / "TASKS.md", "# Zadania\n- [ ] Ustalić cenę\n");
    work_ = dir() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    // Ends the override before the base class takes its environment down.
    file_.reset();
    WorkspaceShellTest::TearDown();
  }
  // The digest's answer travels as a string inside claude's own JSON envelope, so it is quoted
  // once more. It need not be JSON itself, which the malformed-reply test uses.
  void reply(const std::string& digest_object) {
    write_file(reply_file_, R"({"is_error":false,"result":)" + json::quote(digest_object) +
                                R"(,"session_id":"s"})");
  }
  fs::path transcript(const std::string& sid, const std::string& bytes) {
    const fs::path path = dir() / "transcripts" / (sid + ".jsonl");
    write_file(path, bytes);
    return path;
  }
  // A failed ASSERT leaves this helper but not the test that called it; gtest still marks the test
  // as failed.
  void pool(const std::string& sid, const fs::path& path) {
    ASSERT_TRUE(add_to_digest_pool(workspace(), "Alfa", sid, path).ok());
  }
  // agent_failed is an out parameter next to the result, telling an agent's failure from a
  // project's. Without a screening context no session is judged.
  Result<bool> digest(bool& agent_failed, const JudgeContext* screening = nullptr) {
    return digest_project(app().context(), workspace(), "Alfa", agent_failed, work_, screening);
  }
  // The file is named after the day number, the Unix time divided by 86400 and rounded down:
  // 172805 gives Alfa-d2. Two digests on one UTC day therefore share a file.
  fs::path pending_file() {
    const std::uint64_t now = app().context().clock.unix_secs().value_or(0);
    return pending_digest_dir(workspace()) / ("Alfa-d" + std::to_string(now / 86400) + ".json");
  }
  // Maps each path to the full contents, so comparing two snapshots finds files that were added,
  // removed or changed. The transcripts folder must exist by then, because the directory iterator
  // throws on a missing one.
  std::map<std::string, std::string> checksums() {
    std::map<std::string, std::string> sums;
    for (const auto& e : fs::recursive_directory_iterator(workspace()))
      if (e.is_regular_file()) sums[e.path().string()] = read_file(e.path());
    for (const auto& e : fs::recursive_directory_iterator(dir() / "transcripts"))
      if (e.is_regular_file()) sums[e.path().string()] = read_file(e.path());
    return sums;
  }

  ScopedEnv path_{"PATH", path_with_fakes().c_str()};
  ScopedEnv term_{"TERM", nullptr};
  ScopedEnv mode_{"FAKE_CLAUDE_REPLY", "file"};
  fs::path reply_file_;
  std::unique_ptr<ScopedEnv> file_;
  fs::path project_;
  fs::path work_;
};

TEST_F(ProjectDigest, WritesTheDaysProposalAndMovesTheLedgerToTheLastLineEnd) {
  // A: two user messages, an invalid byte in one line and a last line still
  // being written; B: Codex-free, complete.
  const std::string a_lines =
      user_line("Jaką cenę gry przyjmujemy w sklepie? " + std::string(250, 'x')) +
      bad_byte(agent_line("Ustaliliśmy 9,99 zł, bo konkurencja jest droższa. BAD bajt")) +
      user_line("S: nic, dalej: zwiastun do piątku " + std::string(200, 'y'));
  // The last line is cut off and has no newline, so the ledger has to stop at a_lines.size().
  // Going further would lose the start of that line for the next digest.
  const fs::path a = transcript(kSidA, a_lines + R"({"type":"user","message":{"content":"niedoko)");
  // The card search sits in session B, while the fact in the reply names session A.
  const fs::path b = transcript(kSidB, card_lines() + user_line("Dzięki, to wszystko."));
  pool(kSidA, a);
  pool(kSidB, b);
  reply(R"({"journal":"Ustalono cenę.","status_suggestions":[],"facts":[)" +
        fact_json("Cena 9,99 zł", 0.9) + "]}");
  bool agent_failed = false;
  // stderr is captured so that the log can be printed with the first assertion if the digest
  // fails.
  testing::internal::CaptureStderr();
  Result<bool> done = digest(agent_failed);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.ok()) << done.error() << log;
  EXPECT_TRUE(*done);
  EXPECT_FALSE(agent_failed);

  Result<DigestProposal> proposal = read_proposal_text(read_file(pending_file()));
  ASSERT_TRUE(proposal.ok()) << proposal.error();
  EXPECT_EQ(proposal->project, "Alfa");
  EXPECT_EQ(proposal->reply.journal, std::optional<std::string>("Ustalono cenę."));
  ASSERT_EQ(proposal->reply.facts.size(), 1u);
  // Only card-7 was among the session's card lines.
  EXPECT_EQ(proposal->reply.facts[0].corrects, (std::vector<std::string>{"card-7", "card-9"}));
  // `corrects` keeps both ids from the reply, while `corrected` holds the cards whose text is
  // known. card-7 was read in B although the fact names A, so the texts are gathered over the
  // sessions of the digest.
  EXPECT_EQ(proposal->reply.facts[0].corrected,
            (std::vector<SphereCard>{{"card-7", "Ceny ustala marketing."}}));

  // The offset counts bytes of the file, not of the prompt: the bad byte takes one byte here but
  // three once it is replaced by U+FFFD.
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidA), a_lines.size());
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidB), fs::file_size(b));
  // Both sessions were used up, and an emptied pool leaves no file behind.
  EXPECT_FALSE(fs::exists(digest_pool_file(workspace(), "Alfa")));

  const std::string prompt = read_file(home() / "claude-prompt.txt");
  // The literal is split before "Alfa" because a hex escape takes in all hex digits that follow,
  // and A is one.
  EXPECT_NE(prompt.find("Jesteś kuratorem wiedzy projektu \xE2\x80\x9E"
                        "Alfa\""),
            std::string::npos);
  EXPECT_NE(prompt.find("--- sesja " + kSidA + " ---\n"), std::string::npos);
  EXPECT_NE(prompt.find("\xEF\xBF\xBD bajt"), std::string::npos);  // the bad byte read as U+FFFD
  // The unfinished line is left out of the prompt as well as out of the ledger.
  EXPECT_EQ(prompt.find("niedoko"), std::string::npos);
  // The curator ran in the given folder.
  EXPECT_NE(read_file(home() / "claude-args.log").find("-p"), std::string::npos);
}

// Runs two digests on one day with a review in between, and checks what survives the merge:
// decided facts stay, undecided ones compete by importance, and a journal already decided on makes
// room for the new one.
TEST_F(ProjectDigest, ASecondDigestOfTheDayMergesIntoTheSameFile) {
  const std::string first = user_line("Pierwsza rozmowa o cenie gry. " + std::string(300, 'a')) +
                            user_line("I o terminie premiery. " + std::string(200, 'b'));
  const fs::path a = transcript(kSidA, first);
  pool(kSidA, a);
  std::string facts;
  // Importances run from 0 for "Fakt 0" to 0.7 for "Fakt 7", so the fact kept below is the one
  // that sorting by importance would put last.
  for (int i = 0; i < 8; ++i)
    facts += (i ? "," : "") + fact_json("Fakt " + std::to_string(i), 0.1 * i);
  reply(
      R"({"journal":"Pierwszy wpis.","status_suggestions":[{"kind":"task_done","path":"Ustalić cenę","current":"","suggested":"","reason":"r"}],"facts":[)" +
      facts + "]}");
  bool agent_failed = false;
  ASSERT_TRUE(digest(agent_failed).value_or(false));

  // The reviewer accepts the journal and keeps the least important fact.
  Result<DigestProposal> stored = read_proposal_text(read_file(pending_file()));
  ASSERT_TRUE(stored.ok());
  stored->decisions.journal = "accepted";
  stored->decisions.journal_at = 5;
  // Decisions are keyed by fact_key of the statement and not by position, so they still match
  // after the merge has reordered the facts.
  stored->decisions.facts[fact_key("Fakt 0")] =
      FactDecision{"keep", "f.md", 5, "single", std::nullopt};
  write_file(pending_file(), *write_proposal_file_text(*stored));

  // The transcript grows behind the part already digested. The ledger stands at first.size(), so
  // just the two added messages are new.
  write_file(a, first + user_line("Druga rozmowa: cena zmieniona. " + std::string(300, 'c')) +
                    user_line("Zwiastun gotowy. " + std::string(200, 'd')));
  pool(kSidA, a);
  // The reply repeats "Fakt 7" with importance 1 and adds facts at 0.95 and 0.05.
  reply(
      R"({"journal":"Drugi wpis.","status_suggestions":[{"kind":"task_add","path":"Nagrać zwiastun","current":"","suggested":"","reason":"r"}],"facts":[)" +
      fact_json("Fakt 7", 1) + "," + fact_json("Nowy fakt", 0.95) + "," +
      fact_json("Nowy drugi", 0.05) + "]}");
  Result<bool> second = digest(agent_failed);
  ASSERT_TRUE(second.ok()) << second.error();

  Result<DigestProposal> merged = read_proposal_text(read_file(pending_file()));
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->reply.journal, std::optional<std::string>("Drugi wpis."));
  // The accepted journal is replaced and its decision cleared, so the new text comes up for
  // review. Had it been undecided, the two texts would have been joined.
  EXPECT_FALSE(merged->decisions.journal.has_value());
  EXPECT_FALSE(merged->decisions.journal_at.has_value());
  std::vector<std::string> statements;
  // Nine facts are undecided: "Fakt 1" to "Fakt 7" and the two new ones. The cut to eight drops
  // "Nowy drugi" at 0.05. "Fakt 7" keeps its old 0.7 and so stays behind "Nowy fakt" at 0.95;
  // taking over the repeated fact's 1 would put it in front.
  for (const Fact& f : merged->reply.facts) statements.push_back(f.statement);
  // The decided fact first; the duplicate "Fakt 7" dropped; undecided cut to 8.
  EXPECT_EQ(statements,
            (std::vector<std::string>{"Fakt 0", "Nowy fakt", "Fakt 7", "Fakt 6", "Fakt 5", "Fakt 4",
                                      "Fakt 3", "Fakt 2", "Fakt 1"}));
  // Suggestions from both digests are kept, the older first.
  ASSERT_EQ(merged->reply.status_suggestions.size(), 2u);
  EXPECT_EQ(merged->reply.status_suggestions[0].kind, "task_done");
  EXPECT_EQ(merged->reply.status_suggestions[1].path, "Nagrać zwiastun");
  EXPECT_EQ(merged->decisions.facts.size(), 1u);
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidA), fs::file_size(a));
}

TEST_F(ProjectDigest, WithoutClaudeNothingChangesAndTheAgentIsBlamed) {
  const fs::path a = transcript(kSidA, user_line("Rozmowa o cenie. " + std::string(400, 'a')) +
                                           user_line("I o terminie. " + std::string(200, 'b')));
  pool(kSidA, a);
  // Taken after pooling, so the comparison at the end also covers the pool file: the session must
  // still be waiting there.
  const auto before = checksums();
  // Replaces the fixture's PATH for this scope with one that has the other fakes but no claude.
  ScopedEnv no_claude("PATH", path_with_fakes(false).c_str());
  bool agent_failed = false;
  Result<bool> done = digest(agent_failed);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "claude_not_found");
  EXPECT_TRUE(agent_failed);
  EXPECT_EQ(checksums(), before);
}

// Claude ran but its answer can't be used. Files stay as they were, just as without claude, but
// agent_failed stays false, so a pass would go on to the next project.
TEST_F(ProjectDigest, AMalformedReplyWritesNothingAndIsNotTheAgentsFault) {
  const fs::path a = transcript(kSidA, user_line("Rozmowa o cenie. " + std::string(400, 'a')) +
                                           user_line("I o terminie. " + std::string(200, 'b')));
  pool(kSidA, a);
  const auto before = checksums();
  reply("Nie znalazłem nic ważnego.");
  bool agent_failed = false;
  Result<bool> done = digest(agent_failed);
  ASSERT_FALSE(done.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is the parser's and isn't
  // fixed here.
  EXPECT_EQ(done.error().rfind("digest JSON: ", 0), 0u) << done.error();
  // The schedule records it as a malformed reply by this kind.
  EXPECT_EQ(done.code(), ErrorCode::reply_malformed);
  EXPECT_FALSE(agent_failed);
  EXPECT_EQ(checksums(), before);
}

TEST_F(ProjectDigest, TooLittleMaterialOnlyDoesTheBookkeeping) {
  // One user message in all: too little. A finished session is consumed, one still
  // being written waits in the pool with its offset unchanged.
  const std::string lines = user_line("Krótko. " + std::string(5000, 'k'));
  const fs::path done_one = transcript(kSidA, lines);
  const fs::path writing = transcript(kSidB, agent_line("Piszę dalej."));
  // Just this file is aged; the other keeps its fresh time and so counts as being written.
  age(done_one);
  pool(kSidA, done_one);
  pool(kSidB, writing);
  bool agent_failed = false;
  Result<bool> result = digest(agent_failed);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(*result);
  // The finished session is consumed up to its end although no proposal came of it. Otherwise it
  // would come back to each later digest.
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidA), lines.size());
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidB), 0u);
  const std::vector<PoolEntry> left = load_digest_pool(workspace(), "Alfa");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sid, kSidB);
  EXPECT_FALSE(fs::exists(pending_file()));
  // No prompt file, so claude was not started for so little.
  EXPECT_FALSE(fs::exists(home() / "claude-prompt.txt"));
}

// The judge values one session at 0.1 and the other at 0.9. The first is consumed, the second
// remains, but alone it is too little for a digest, so the result is false and claude isn't
// needed.
TEST_F(ProjectDigest, ScreeningConsumesOnlyTheSessionsJudgedWorthless) {
  const std::string worthless = user_line("Hej. " + std::string(600, 'w')) + user_line("Nic.");
  const std::string short_one = agent_line("Krótko " + std::string(100, 's'));
  const fs::path a = transcript(kSidA, worthless);
  const fs::path b = transcript(kSidB, short_one);
  age(a);
  age(b);
  pool(kSidA, a);
  pool(kSidB, b);
  JudgeContext screening;
  screening.judge = [](std::string_view kind,
                       const json::Value& input) -> std::optional<KwelDecision> {
    // Other kinds of question get no decision from this judge.
    if (kind != "session_worth") return std::nullopt;
    // The excerpt begins with the user's line marked "U: ", so the check picks out session A by
    // its first words.
    const double worth = input.at("excerpt").get<std::string>().starts_with("U: Hej") ? 0.1 : 0.9;
    return KwelDecision{"session_worth", json::Value{{"worth", worth}}, 0.9, "d"};
  };
  bool agent_failed = false;
  testing::internal::CaptureStderr();
  Result<bool> result = digest(agent_failed, &screening);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(*result);
  EXPECT_NE(log.find("[curation] Alfa: Kwel — 1 z 2 sesji niewarte podsumowania"),
            std::string::npos)
      << log;
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidA), worthless.size());
  // B was aged too, so its staying in the pool at offset 0 comes from its being judged worthwhile,
  // not from looking unfinished.
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alfa", kSidB), 0u);
  const std::vector<PoolEntry> left = load_digest_pool(workspace(), "Alfa");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sid, kSidB);
}

TEST_F(ProjectDigest, TranscriptsAreReadFromTheirOffset) {
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t offset;
    // Unset means that there is nothing to read from this offset.
    std::optional<std::uint64_t> end;
    std::vector<std::string> lines;
  };
  // In the first case reading "a\nb\nc" from 2 yields "b" and ends at 4, after its newline; the
  // "c" waits. An offset beyond the end means that the file was rewritten, so reading starts again
  // at 0. Offset 1 in the fifth case falls on the second byte of a two-byte letter, so reading
  // begins at byte 2 with "a". The last case drops the carriage return from the line but counts it
  // in the end, 7.
  const std::vector<Case> cases = {
      {"complete lines past the offset", "a\nb\nc", 2, 4, {"b"}},
      {"no line end yet", "a\nbc", 2, std::nullopt, {}},
      {"nothing new", "a\n", 2, std::nullopt, {}},
      {"rewritten shorter than the offset", "x\ny\n", 100, 4, {"x", "y"}},
      {"inside a character: the next one",
       "\xC5\xBC"
       "a\nb\n",
       1,
       6,
       {"a", "b"}},
      {"an invalid byte is read as U+FFFD",
       "a\xff"
       "b\r\nc\n",
       0,
       7,
       {"a\xEF\xBF\xBD"
        "b",
        "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes over the same file, so the contents must be written before the read in each
    // round.
    const fs::path path = transcript("t", c.bytes);
    std::optional<TranscriptPart> part = read_transcript_part(path, c.offset);
    ASSERT_EQ(part.has_value(), c.end.has_value());
    // The ASSERT above has shown that both sides agree, so an empty part is the expected answer
    // and there is nothing more to compare.
    if (!part) continue;
    EXPECT_EQ(part->end, *c.end);
    EXPECT_EQ(part->lines, c.lines);
  }
  // A missing file reads as nothing new, not as an error.
  EXPECT_FALSE(read_transcript_part(dir() / "missing.jsonl", 0).has_value());
}

TEST(DigestSteps, ProposalIdsCardLinesAndPoolText) {
  // The five seconds past midnight vanish in the division: the id carries the day number 20437.
  EXPECT_EQ(digest_proposal_id("Alfa", 20437ull * 86400 + 5), "Alfa-d20437");
  // A slash would make the id a path with a folder in it, so it becomes an underscore; the
  // backslash is kept.
  EXPECT_EQ(digest_proposal_id("a/b\\c", 86400), "a_b\\c-d1");
  const auto cards =
      parse_s_lines("S: [c1] pierwsza\nS: [c2]bez spacji\nx S: [c3] nie\nS: [c1]  nowsza \r\n");
  // c2 is skipped for want of a space after the bracket, c3 because its line doesn't begin with
  // "S: ". Of the two c1 lines the later one wins, with the blanks and the carriage return around
  // it trimmed.
  EXPECT_EQ(cards, (std::map<std::string, std::string>{{"c1", "nowsza"}}));
  // An id without a known text, here c9, is dropped from the answer.
  EXPECT_EQ(lookup_s_texts({"c9", "c1"}, cards), (std::vector<SphereCard>{{"c1", "nowsza"}}));
  EXPECT_EQ(*pool_entries_to_json({PoolEntry{"s", "/t/a.jsonl"}}),
            R"([{"sid":"s","transcript":"/t/a.jsonl"}])");
  // JSON text must be valid UTF-8. A path with a raw 0xff byte gives an error instead of an
  // altered path that would no longer name the file.
  EXPECT_FALSE(pool_entries_to_json({PoolEntry{"s", std::string("/t/\xff")}}).ok());
}

// The excerpt is made of lines picked from each session under its own heading, followed by a block
// with the cards read. The second argument supplies the words by which lines are chosen, the third
// limits the size.
TEST(DigestSteps, ShortenedTextKeepsSessionHeadingsAndTheCardsRead) {
  const std::string combined =
      "--- sesja s1 ---\nU: cena gry w sklepie ustalona\nS: [c1] Ceny\nA: decyzja: cena gry 9 zł, "
      "bo "
      "konkurencja\n--- sesja s2 ---\nU: cena gry na premierę\nS: [c1] Ceny\n";
  std::optional<std::string> text = digest_session_excerpts(combined, "Alfa\ncena gry sklep", 1000);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("--- sesja s1 ---\nU: cena gry w sklepie ustalona\n", 0), 0u) << *text;
  EXPECT_NE(text->find("--- sesja s2 ---\nU: cena gry na premierę\n"), std::string::npos) << *text;
  // Both sessions read c1, but the closing block lists it once.
  const std::string cards = "--- karty sfery czytane w sesjach ---\nS: [c1] Ceny\n";
  EXPECT_EQ(text->substr(text->size() - cards.size()), cards);
  // No room besides the cards' reserve: nothing chosen.
  EXPECT_FALSE(digest_session_excerpts(combined, "Alfa\ncena gry sklep", 150).has_value());
}

TEST(DigestSteps, MergingJournals) {
  struct Case {
    std::optional<std::string> old_journal;
    std::optional<std::string> decision;
    std::optional<std::string> new_journal;
    std::optional<std::string> journal;
    bool decided_after;
  };
  // An undecided journal and a new one are joined with a blank line between them. Once decided,
  // the old text gives way to the new and the decision is cleared, as in "A", accepted, then "B".
  // With no new journal the text and its decision both stay.
  const Case cases[] = {
      {"A", std::nullopt, "B", "A\n\nB", false},     {std::nullopt, std::nullopt, "B", "B", false},
      {"A", std::nullopt, std::nullopt, "A", false}, {"A", "accepted", "B", "B", false},
      {"A", "rejected", std::nullopt, "A", true},
  };
  for (const Case& c : cases) {
    DigestProposal p;
    p.reply.journal = c.old_journal;
    p.decisions.journal = c.decision;
    DigestReply r;
    r.journal = c.new_journal;
    merge_digest_reply(p, r);
    EXPECT_EQ(p.reply.journal, c.journal);
    EXPECT_EQ(p.decisions.journal.has_value(), c.decided_after);
  }
  // Short-lived undecided facts go last.
  DigestProposal p;
  Fact brief;
  brief.statement = "krótkotrwały";
  brief.importance = 0.9;
  brief.kwel = FactVerdict{1, 0.2, std::nullopt, std::nullopt, 0.9, "d"};
  Fact lasting;
  lasting.statement = "trwały";
  lasting.importance = 0.5;
  DigestReply r;
  // The brief fact comes first in the reply and has the higher importance, 0.9 against 0.5. Its
  // verdict still sends it behind the lasting one.
  r.facts = {brief, lasting};
  merge_digest_reply(p, r);
  ASSERT_EQ(p.reply.facts.size(), 2u);
  EXPECT_EQ(p.reply.facts[0].statement, "trwały");
}

// The hook through which scanned sessions are pooled filters three ways: by project, by the ledger
// and by the age of the file.
TEST_F(ProjectDigest, ScannedSessionsReachThePoolsOfProjectsWithCuration) {
  write_file(workspace() / "Beta" / "_project.md", "# Beta\n");
  const fs::path a = transcript(kSidA, user_line("x"));
  const auto* hook = app().context().states.find<DigestPoolHook>();
  ASSERT_TRUE(hook && hook->pool);
  // Beta's _project.md has no curation setting, and "../Alfa" is a path, not a project name. One
  // entry in Alfa's pool shows that neither got in, not even as a second entry for Alfa.
  hook->pool(workspace(), {"Beta", "Alfa", "../Alfa"}, kSidA, a);
  ASSERT_EQ(load_digest_pool(workspace(), "Alfa").size(), 1u);
  EXPECT_TRUE(load_digest_pool(workspace(), "Beta").empty());
  // Nothing past the ledger offset: not pooled again.
  ASSERT_TRUE(clear_digest_pool(workspace(), "Alfa").ok());
  // Writing the ledger takes the lock object as an argument, so a caller can't write without
  // having made one.
  DigestLedgerLock lock;
  ASSERT_TRUE(set_digest_ledger_offset(lock, workspace(), "Alfa", kSidA, fs::file_size(a)).ok());
  hook->pool(workspace(), {"Alfa"}, kSidA, a);
  EXPECT_TRUE(load_digest_pool(workspace(), "Alfa").empty());
  // Older than 48 hours: not pooled.
  const fs::path old = transcript(kSidB, user_line("y"));
  // Session B has no ledger offset, so its whole file is new and its age is the one thing that can
  // keep it out.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(49));
  hook->pool(workspace(), {"Alfa"}, kSidB, old);
  EXPECT_TRUE(load_digest_pool(workspace(), "Alfa").empty());
}

// The judgement screening of a whole pass through the program's wiring:
// the curation timer's pass and the pass that "scan now" starts ask the
// service the same questions about the same pool (three sessions, then the
// curator's four facts).
class ScreenedPass : public test::TempDirTest {
 protected:
  enum class Start { timer, scan_now };

  // The questions one pass sent, in a fresh workspace and program.
  std::vector<json::Value> questions(Start start, const std::string& name) {
    // Each run gets a workspace of its own, so the second finds the same unused pool as the first
    // and not its leftovers.
    const fs::path root = dir() / name;
    // The portal serves both runs and its log keeps growing; this marks where the requests of this
    // run begin.
    const std::size_t logged = portal_.log().size();
    portal_.script("GET /api/status",
                   test::FakeAnswer(200, R"({"checks":{"db":"ok"},"version":"9"})"));
    portal_.script(
        "POST /api/v1/decisions",
        test::FakeAnswer(
            200,
            R"({"result":{"worth":0.9,"supported":0.9,"durable":0.9},"confidence":0.9,"decisionId":"d"})"));
    EXPECT_TRUE(update_config([&](AppConfig& c) {
                  c.workspace_root = root;
                  c.curation_digest = true;
                  // With an interval of 0 the project is due whatever time the fake clock shows.
                  c.digest_interval_hours = 0;
                  c.dashboard_url = portal_.url() + "/";
                  c.backend_profile = "portal";
                  c.background_analysis = BackgroundAnalysis::kwel;
                  c.kwel_notice_seen = true;
                  return true;
                }).ok());
    write_file(root / "Alfa/_project.md",
               "---\ntitle: Alfa\nstatus: active\ncuration: on\n---\n# Alfa\n");
    // Three sessions with three long user messages each, so that the digest has enough material to
    // go on to the curator.
    for (int s = 0; s < 3; ++s) {
      std::string lines;
      for (int i = 0; i < 3; ++i)
        lines +=
            user_line("Sesja " + std::to_string(s) + ", krok " + std::to_string(i) +
                      ": raport kwartalny powstaje z danych magazynu. " + std::string(200, 'x'));
      const fs::path transcript = root / "sessions" / ("s" + std::to_string(s) + ".jsonl");
      write_file(transcript, lines);
      EXPECT_TRUE(add_to_digest_pool(root, "Alfa", "s" + std::to_string(s), transcript).ok());
    }

    // The application is given pointers to the clock and the recorder, so both are declared before
    // it and outlive it.
    test::FakeClock clock;
    EventRecorder events;
    AppOptions options;
    options.clock = &clock;
    options.front_end = &events;
    App app(std::move(options));
    EXPECT_TRUE(app.setup().ok());
    const CurationFlags* flags = app.context().states.find<CurationFlags>();
    if (start == Start::scan_now) {
      // The command answers "true" when the scan has been started; the pass goes on in the
      // background, hence the waiting below.
      const Answer started =
          call_command(app.commands(), app.context(), "scan_sessions_now", json::Value::object());
      EXPECT_EQ(started.json, "true");
    }
    // The digest took the pool, and the pass is over (the timer's pass comes
    // once the hand clock passes its first delay).
    for (int i = 0;
         i < 3000 && (fs::exists(digest_pool_file(root, "Alfa")) || flags->pass_running.load());
         ++i) {
      // The hand clock moves in steps of ten seconds and stops just past the first delay. For
      // scan_now it stays still, so the timer's pass can't add questions of its own.
      if (start == Start::timer && clock.elapsed() <= kCurationFirstDelay)
        clock.advance(std::chrono::seconds(10));
      // Real time, because the pass runs on other threads: 3000 rounds of 10 ms limit the wait to
      // about half a minute, and the check after the loop reports a pool left behind.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(digest_pool_file(root, "Alfa")));
    if (start == Start::scan_now) {
      EXPECT_TRUE(events.wait_for("background-changed", 1, std::chrono::seconds(10)));
    }
    // The application is stopped before the log is read, so no further question can arrive while
    // it is being collected.
    app.shutdown();

    std::vector<json::Value> asked;
    const std::vector<test::LoggedRequest> log = portal_.log();
    for (std::size_t i = logged; i < log.size(); ++i) {
      const test::LoggedRequest& r = log[i];
      // Requests to other paths, such as the status check, are not questions and are passed over.
      if (r.path != "/api/v1/decisions") continue;
      Result<json::Value> body = json::parse(r.body);
      if (body.ok() && body->contains("kind")) asked.push_back(std::move(*body));
    }
    // The two runs may send their questions in a different order; sorting makes the lists
    // comparable as sets that still count duplicates.
    std::sort(asked.begin(), asked.end());
    return asked;
  }

  test::FakePortal portal_;
  ScopedEnv path_{"PATH", path_with_fakes().c_str()};
  ScopedEnv term_{"TERM", nullptr};
  ScopedEnv mode_{"FAKE_CLAUDE_REPLY", "file"};
};

// Both ways of starting a pass must lead to the same judgement requests. Facts are judged only if
// the fake curator returns some, so the reply file has to be written before the first run.
TEST_F(ScreenedPass, ScanNowAsksWhatTheTimersPassAsks) {
  ASSERT_TRUE(write_token_file("desk-token").ok());
  ScopedEnv reply_file("FAKE_CLAUDE_REPLY_FILE", (dir() / "reply.json").c_str());
  std::string facts;
  // The four facts are put together as plain JSON and then quoted as a whole, since the fake's
  // envelope carries the digest as a string.
  for (int i = 0; i < 4; ++i)
    facts += (i ? "," : "") + fact_json("Raport " + std::to_string(i) + " z magazynu", 0.8);
  write_file(
      dir() / "reply.json",
      R"({"is_error":false,"result":)" +
          json::quote(R"({"journal":"Raport.","status_suggestions":[],"facts":[)" + facts + "]}") +
          R"(,"session_id":"s"})");

  const std::vector<json::Value> by_timer = questions(Start::timer, "timer");
  const std::vector<json::Value> by_request = questions(Start::scan_now, "request");
  std::size_t sessions = 0;
  for (const json::Value& q : by_timer) sessions += q["kind"] == "session_worth" ? 1 : 0;
  EXPECT_EQ(sessions, 3u);
  // Three questions about sessions and one for each of the four facts.
  EXPECT_EQ(by_timer.size(), 7u);
  // The two workspaces have different paths, so a question that carried a path would make the
  // lists differ.
  EXPECT_EQ(by_request, by_timer);
}

}  // namespace
}  // namespace mvl::test
