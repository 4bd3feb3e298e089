/*
 * Checks how an ended agent session becomes a proposal and how a decision on it reaches the
 * journal. Distillation reads what the transcript gained since the offset in the ledger, asks a
 * fake agent for a summary and saves a pending proposal, one per session id. Applying or rejecting
 * turns the pending file into a resolved record, and undo uses that record up to bring the
 * proposal back. The tests share the workspace files, so what one call leaves on disk is the input
 * of the next. Most of them call the distillation directly and read its log from stderr; the first
 * goes through a real agent start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/event_names.h"
#include "core/json_record.h"
#include "distill/journal.h"
#include "distill/memory.h"
#include "distill/proposals.h"
#include "shell/fake_clock.h"
#include "support/agent_fakes.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

const std::string kSid = "0b7d6a1e-5555-4c3a-9d2b-5e6f7a8b9c0d";

// One transcript record per line, as the reader expects; the text is quoted as JSON so that any
// character may stand in it.
std::string user_line(const std::string& text) {
  return R"({"type":"user","message":{"role":"user","content":)" + json::quote(text) + "}}\n";
}
std::string agent_line(const std::string& text) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":)" + json::quote(text) +
         "}]}}\n";
}
// Two user messages and well over 500 characters of condensed text.
std::string session_lines() {
  // The padding alone makes 500 characters, and two user messages clear the other half of the
  // threshold. The path in the agent's text is there to be found as an artifact.
  return user_line("Przygotuj plan wdrożenia modułu raportów dla zespołu analityków. " +
                   std::string(300, 'x')) +
         agent_line("Plan zapisany w deliverables/plan.md, z harmonogramem i listą ryzyk.") +
         user_line("Dodaj jeszcze sekcję o testach akceptacyjnych. " + std::string(200, 'y'));
}

// Puts fake agent tools on the PATH and has them answer from a file that each test rewrites. The
// helpers build transcripts, replies and proposals, and run one distillation on the calling
// thread.
class MemoryCommands : public WorkspaceShellTest {
 protected:
  // Gives the error code only when the call failed with a JSON string. Anything else comes back
  // marked, so that a call that wrongly succeeded shows its answer in the failed comparison.
  std::string error_of(const Answer& a) {
    Result<json::Value> v = json::parse(a.json);
    return !a.ok && v.ok() && v->is_string() ? v->get<std::string>() : "(not an error) " + a.json;
  }
  MemoryDistillState& state() { return *app().context().states.find<MemoryDistillState>(); }
  // Waits up to about ten seconds, 1000 rounds of 10 ms, for the running distillations to finish.
  // The inner block drops the lock before the sleep; holding it would keep a worker from taking
  // its id off the list.
  bool wait_idle() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(state().in_flight_mutex);
        if (state().in_flight.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The folder name is not made from the session's working directory, so the transcript has to be
  // found by the session id in its file name. A second call with the same id replaces the content.
  fs::path transcript(const std::string& sid, const std::string& lines) {
    const fs::path path = home() / ".claude/projects/-ws" / (sid + ".jsonl");
    write_file(path, lines);
    return path;
  }
  // The object sits behind a few words of prose, so each test using this also checks that it is
  // picked out of the reply text.
  void reply(const std::string& object) {
    write_file(reply_file_, R"({"type":"result","is_error":false,"result":)" +
                                json::quote("Oto: " + object) + R"(,"session_id":"s"})");
  }
  // Runs on the calling thread, so the log is complete on return. Only one stderr capture can be
  // open at a time: a test must close its own before calling this.
  std::string distill(const std::string& sid, const fs::path& cwd) {
    testing::internal::CaptureStderr();
    distill_session(app().context(), state(), sid, cwd);
    return testing::internal::GetCapturedStderr();
  }
  fs::path pending(const std::string& sid) { return pending_proposal_path(workspace(), sid); }
  // The date is not a date on purpose. The journal has to take the day from the pending proposal,
  // and the apply test finds 2025-03-04 in the entry.
  json::Value proposal_args(const std::string& sid, const std::string& title,
                            const std::string& body) {
    return {{"sessionId", sid},
            {"decision",
             {{"session_id", sid},
              {"date", "../../x"},
              {"title", title},
              {"body", body},
              {"topics", json::Value::array()}}}};
  }
  // A failed assertion here ends only this helper; the calling test goes on with the failure
  // recorded.
  void make_pending(const std::string& sid, const std::string& title) {
    JournalProposal p;
    p.session_id = sid;
    p.title = title;
    // Noon keeps the printed day the same under a time zone shift of less than twelve hours.
    p.created_at = 1741089600;  // 2025-03-04 12:00 UTC
    ASSERT_TRUE(save_pending_proposal(workspace(), p).ok());
  }

  // Set while the fixture is constructed, so the fakes are in place before SetUp runs.
  ScopedEnv path_{"PATH", path_with_fakes().c_str()};
  ScopedEnv term_{"TERM", nullptr};
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    reply_file_ = dir() / "reply.json";
    // Made here and not as a plain member because the path depends on dir(), which is used only
    // after the base SetUp.
    file_ = std::make_unique<ScopedEnv>("FAKE_CLAUDE_REPLY_FILE", reply_file_.c_str());
  }
  void TearDown() override {
    // The variable goes first, so it never names a file in a directory the base has already
    // cleared away.
    file_.reset();
    WorkspaceShellTest::TearDown();
  }
  fs::path reply_file_;
  ScopedEnv mode_{"FAKE_CLAUDE_REPLY", "file"};
  std::unique_ptr<ScopedEnv> file_;
};

// The full path: a terminal session ends by itself, its end starts the distillation, and the
// proposal, the ledger and the prompt are checked afterwards.
TEST_F(MemoryCommands, AnEndedTerminalSessionLeavesAProposal) {
  const fs::path lines = dir() / "lines.jsonl";
  write_file(lines, session_lines());
  reply(
      R"({"title":"Plan wdrożenia","topics":["raporty"],"status":"Completed","body":"Ustalono plan."})");
  ScopedEnv transcript_lines("FAKE_CLAUDE_TRANSCRIPT", lines.c_str());
  // The fake leaves its transcript and exits, which gives the session end without a stop call.
  ScopedEnv at_once("FAKE_CLAUDE_EXIT_AT_ONCE", "1");
  const fs::path cwd = workspace() / "Klient" / "Raporty";
  fs::create_directories(cwd);
  const std::string args = R"({"id":"t1","tool":"claude","rows":24,"cols":80,"sessionId":")" +
                           kSid + R"(","cwd":)" + json::quote(cwd.string()) + "}";
  // Capture has to start before the session does, because the log is written while the test waits.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(call("agent_start", args).ok);
  const bool proposed =
      events_.wait_for(events::kMemoryProposalsChanged, 1, std::chrono::seconds(20));
  // The event alone is not enough: the worker may still be busy after sending it, and the log is
  // read next.
  const bool idle = wait_idle();
  const std::string log = testing::internal::GetCapturedStderr();
  // Asserted only after the capture is closed; an early return before that would leave stderr
  // captured for the following tests.
  ASSERT_TRUE(proposed && idle) << log;
  EXPECT_NE(log.find("[memory] " + kSid + ": propozycja wpisu czeka w Inboxie"), std::string::npos)
      << log;
  EXPECT_NE(log.find("destyluję deltę ("), std::string::npos);
  EXPECT_NE(log.find("projekt: Raporty)"),
            std::string::npos);  // the folder itself, two levels down

  // The keys must stand in this order in the file. Each position has to be greater than the last,
  // and the first passes against zero because the opening brace comes before it.
  const std::string text = read_file(pending(kSid));
  std::size_t last = 0;
  for (const char* key : {"session_id", "project", "cwd", "created_at", "date", "title", "topics",
                          "decisions", "artifacts", "status", "body"}) {
    const std::size_t at = text.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  const JournalProposal p = *read_pending_proposal(workspace(), kSid);
  EXPECT_EQ(p.session_id, kSid);
  EXPECT_EQ(p.project, std::optional<std::string>("Raporty"));
  // The reply said Completed; the status is stored in lower case.
  EXPECT_EQ(p.status, "completed");
  // The reply names no artifacts. This path comes from the agent's message in the transcript, and
  // the prompt lists it on a line of its own as well.
  EXPECT_EQ(p.artifacts, std::vector<std::string>{"deliverables/plan.md"});
  const fs::path tr = home() / ".claude/projects/-fake" / (kSid + ".jsonl");
  // The ledger stands at the end of the transcript, so a later run reads only what is added after
  // this point.
  EXPECT_EQ(load_memory_ledger(workspace())[kSid].offset, fs::file_size(tr));
  const std::string prompt = read_file(home() / "claude-prompt.txt");
  EXPECT_NE(prompt.find("w projekcie \"Raporty\""), std::string::npos);
  EXPECT_NE(prompt.find("\ndeliverables/plan.md\n"), std::string::npos);
  EXPECT_EQ(prompt.back(), '}');

  // While the proposal waits, a further end changes nothing.
  const std::string again = distill(kSid, cwd);
  EXPECT_NE(again.find("propozycja czeka na review — pomijam (offset stoi)"), std::string::npos);
  // The session has already ended by itself, so the result of this stop is not checked.
  call("agent_stop", R"({"id":"t1"})");
}

TEST_F(MemoryCommands, SkipsThresholdsAndBadReplies) {
  // Below the threshold: one user message; the ledger stays.
  transcript(kSid, user_line(std::string(600, 'z')));
  // The 600 letters count as 603 because the condensed form adds three characters. The length is
  // not what fails here: a single user message is too few.
  EXPECT_NE(distill(kSid, workspace())
                .find("[memory] " + kSid + ": delta poniżej progu (1 msg, 603 znaków) — pomijam"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(memory_ledger_path(workspace())));

  // A skipped session moves the ledger and keeps its friction; no proposal.
  const fs::path tr = transcript(kSid, session_lines());
  // A skip is a valid answer, so the session counts as read and its offset moves, unlike after the
  // broken replies further down.
  reply(
      R"({"skip":true,"reason":"test","friction":[{"category":"access","description":"Brak dostępu do repo."}]})");
  const std::string log = distill(kSid, workspace());
  EXPECT_NE(log.find("model pominął sesję: test"), std::string::npos) << log;
  EXPECT_NE(log.find("1 obserwacji tarcia (llm) dopisanych do loga"), std::string::npos);
  EXPECT_FALSE(fs::exists(pending(kSid)));
  EXPECT_EQ(load_memory_ledger(workspace())[kSid].offset, fs::file_size(tr));
  const std::vector<FrictionEntry> friction =
      parse_friction_lines(read_file(friction_log_path(workspace())));
  ASSERT_EQ(friction.size(), 1u);
  EXPECT_EQ(friction[0].source, "llm");
  EXPECT_EQ(events_.count(events::kMemoryProposalsChanged), 0u);

  // Replies that cannot be read leave the ledger; the grown delta is read.
  const std::string other = "0b7d6a1e-6666-4c3a-9d2b-5e6f7a8b9c0d";
  transcript(other, session_lines());
  // The first reply has no object in it at all; the second has one whose title is blank and whose
  // body is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"bez obiektu", "agent_reply_malformed"},
      {R"({"title":" ","body":""})", "odpowiedź destylacji bez tytułu i treści"},
  };
  for (const auto& [text, error] : cases) {
    // Written without the reply helper, so the text reaches the parser with no prose in front.
    write_file(reply_file_, R"({"is_error":false,"result":)" + json::quote(text) + "}");
    EXPECT_NE(distill(other, workspace()).find("niepoprawna odpowiedź destylacji: " + error),
              std::string::npos);
  }
  // With no ledger entry the next run starts from the beginning, which is how the second case
  // could read the same transcript again.
  EXPECT_FALSE(load_memory_ledger(workspace()).contains(other));

  // Outside the workspace, and the switch off.
  EXPECT_NE(distill(other, dir()).find("cwd poza workspace — pomijam"), std::string::npos);
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.memory_distill = false;
                return true;
              }).ok());
  EXPECT_NE(distill(other, workspace()).find("destylacja wyłączona w konfiguracji — pomijam"),
            std::string::npos);
}

// Ids that are too short, too long or hold an underscore are dropped without a word.
TEST_F(MemoryCommands, MalformedSessionIdsStartNothing) {
  for (const std::string& sid : std::vector<std::string>{"abc", "0b7d6a1", std::string(65, 'a'),
                                                         std::string("0b7d6a1e_555")}) {
    testing::internal::CaptureStderr();
    spawn_memory_distill(app().context(), sid, workspace());
    // Waiting first gives a wrongly started worker the time to write its log, so the empty capture
    // means that nothing ran.
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << sid;
  }
}

// Two proposals go into the journal one after the other and come out again, with a hand edit in
// between that undo must respect.
TEST_F(MemoryCommands, ApplyTwiceThenUndoTheNewer) {
  const std::string older = "aaaaaaaa-1111";
  const std::string newer = "BBBBBBBB-2222";
  make_pending(older, "Pierwsza");
  make_pending(newer, "Druga");
  EXPECT_EQ(value_of(call("list_memory_proposals")).size(), 2u);

  const json::Value path = value_of(
      call("apply_memory_proposal", json::dump_compact(proposal_args(older, "Pierwsza", "Raz"))));
  EXPECT_EQ(path, (workspace() / "journal.md").string());
  const std::string after_first = read_file(workspace() / "journal.md");
  const std::string name = workspace().filename().string();
  // The first acceptance creates the journal from the template. The template's last newline is cut
  // and two are added, which leaves exactly one blank line before the entry.
  EXPECT_EQ(after_first, journal_template(name).substr(0, journal_template(name).size() - 1) +
                             "\n\n" +
                             "---\ndate: 2025-03-04\ntopics: []\nstatus: completed\n---\n### "
                             "Session: Pierwsza\nRaz\n");
  ASSERT_TRUE(
      call("apply_memory_proposal", json::dump_compact(proposal_args(newer, "Druga", "Dwa"))).ok);
  const std::string after_second = read_file(workspace() / "journal.md");
  // The newer entry goes above the older one, with a blank line between them.
  EXPECT_LT(after_second.find("Druga"), after_second.find("Pierwsza"));
  EXPECT_NE(after_second.find("Dwa\n\n---\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(pending(older)));
  EXPECT_EQ(call("list_memory_proposals").json, "[]");
  EXPECT_NE(read_file(log()).find("\"memory_accept\""), std::string::npos);

  ASSERT_TRUE(
      call("undo_memory_proposal", json::dump_compact(json::Value{{"sessionId", newer}})).ok);
  // Undo has to give back the earlier file byte for byte, spacing included.
  EXPECT_EQ(read_file(workspace() / "journal.md"), after_first);
  EXPECT_TRUE(fs::exists(pending(newer)));
  // The first undo used up the resolved record, so there is nothing left to take back.
  EXPECT_EQ(
      error_of(call("undo_memory_proposal", json::dump_compact(json::Value{{"sessionId", newer}}))),
      "decision_final");

  // An entry edited by hand is not taken out.
  std::string edited = after_first;
  // The longer body no longer matches what the acceptance wrote.
  edited.replace(edited.find("Raz"), 3, "Raz, poprawione");
  write_file(workspace() / "journal.md", edited);
  EXPECT_EQ(
      error_of(call("undo_memory_proposal", json::dump_compact(json::Value{{"sessionId", older}}))),
      "journal_entry_changed");
  EXPECT_EQ(read_file(workspace() / "journal.md"), edited);
  EXPECT_FALSE(fs::exists(pending(older)));
  // The record survives the refusal, and that is why the same undo works below once the entry is
  // restored.
  EXPECT_TRUE(fs::exists(resolved_record_path(workspace(), older)));

  // Undo of the only entry of a journal the acceptance created deletes it.
  write_file(workspace() / "journal.md", after_first);
  ASSERT_TRUE(
      call("undo_memory_proposal", json::dump_compact(json::Value{{"sessionId", older}})).ok);
  EXPECT_FALSE(fs::exists(workspace() / "journal.md"));
  EXPECT_TRUE(fs::exists(pending(older)));
  EXPECT_GE(events_.count(events::kFilesChanged), 2u);
}

// With the memory folder behind a link, all three commands must stop before they touch the
// journal, the log or the folder's real place.
TEST_F(MemoryCommands, ALinkedMemoryFolderIsRefusedBeforeAnyDecisionIsWritten) {
  const std::string sid = "aaaaaaaa-3333";
  make_pending(sid, "Linked");
  // The memory folder moved out of the workspace and linked back.
  const fs::path memory = memory_dir(workspace());
  const fs::path outside = dir() / "outside-memory";
  // The pending file moves along and can still be reached through the link, so the refusal is
  // about the link and not about a missing proposal.
  fs::rename(memory, outside);
  fs::create_directory_symlink(outside, memory);
  const std::string journal = "# Journal\n";
  write_file(workspace() / "journal.md", journal);
  // Compares the names of the files only: a record added or a proposal removed would show.
  const auto outside_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside))
      names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = outside_files();
  // A missing log counts as empty, so the comparison works whether or not one has been written
  // yet.
  const std::string log_before = fs::exists(log()) ? read_file(log()) : "";
  for (const char* command :
       {"apply_memory_proposal", "reject_memory_proposal", "undo_memory_proposal"}) {
    SCOPED_TRACE(command);
    const json::Value args = std::string_view(command) == "apply_memory_proposal"
                                 ? proposal_args(sid, "Linked", "Body")
                                 : json::Value{{"sessionId", sid}};
    const Answer answer = call(command, json::dump_compact(args));
    // Undo has no resolved record here, yet it too must report the link: that check comes before
    // the search for a decision.
    EXPECT_EQ(error_of(answer), "link_refused");
    EXPECT_EQ(read_file(workspace() / "journal.md"), journal);
    EXPECT_EQ(outside_files(), before);
    EXPECT_EQ(fs::exists(log()) ? read_file(log()) : "", log_before);
  }
}

TEST_F(MemoryCommands, BadSessionIdsTouchNoFile) {
  make_pending("aaaaaaaa", "x");
  write_file(workspace() / "journal.md", "# J\n");
  write_file(dir() / "etc.json", "{}");
  // Seven characters are too few and 65 too many, while the eight of the pending proposal above
  // are accepted. The path and the underscore fail on their characters.
  for (const std::string& sid : std::vector<std::string>{
           "../../etc", "aaaaaaa", std::string(65, 'a'), std::string("aaaa_aaaa")}) {
    json::Value args = proposal_args(sid, "t", "b");
    EXPECT_EQ(error_of(call("apply_memory_proposal", json::dump_compact(args))),
              kBadProposalSessionId)
        << sid;
    EXPECT_EQ(error_of(call("reject_memory_proposal",
                            json::dump_compact(json::Value{{"sessionId", sid}}))),
              kBadProposalSessionId);
    EXPECT_EQ(
        error_of(call("undo_memory_proposal", json::dump_compact(json::Value{{"sessionId", sid}}))),
        kBadProposalSessionId);
  }
  EXPECT_EQ(read_file(workspace() / "journal.md"), "# J\n");
  // Not even the folder for decisions may have been created.
  EXPECT_FALSE(fs::exists(resolved_dir(workspace())));
  // A well-formed id with no proposal behind it gets a different error.
  EXPECT_EQ(error_of(call("apply_memory_proposal",
                          json::dump_compact(proposal_args("cccccccc", "t", "b")))),
            "proposal_gone");
}

// A session can produce a new proposal after its old one was rejected. Undoing the rejection then
// succeeds but leaves the newer text in place.
TEST_F(MemoryCommands, RejectAndUndoKeepsANewerProposal) {
  const std::string sid = "dddddddd";
  make_pending(sid, "Stara");
  ASSERT_TRUE(
      call("reject_memory_proposal", json::dump_compact(json::Value{{"sessionId", sid}})).ok);
  EXPECT_FALSE(fs::exists(pending(sid)));
  EXPECT_NE(read_file(log()).find("\"memory_reject\""), std::string::npos);
  make_pending(sid, "Nowa");
  ASSERT_TRUE(call("undo_memory_proposal", json::dump_compact(json::Value{{"sessionId", sid}})).ok);
  EXPECT_EQ(read_pending_proposal(workspace(), sid)->title, "Nowa");
  // The record is used up even though the old proposal was not written back.
  EXPECT_FALSE(fs::exists(resolved_record_path(workspace(), sid)));
  // Nothing pending: still null, still an event.
  const std::size_t before = events_.count(events::kMemoryProposalsChanged);
  ASSERT_TRUE(call("reject_memory_proposal", R"({"sessionId":"eeeeeeee"})").ok);
  EXPECT_EQ(events_.count(events::kMemoryProposalsChanged), before + 1);
}

// An acceptance can be cut off between writing the journal and deleting the pending file.
// Repeating it must recognise the earlier one, leave the journal alone and finish the delete.
TEST_F(MemoryCommands, AnAcceptWhosePendingFileStayedIsNotAddedTwice) {
  const std::string sid = "ffffffff";
  make_pending(sid, "Raz");
  // Taken before the first apply, which removes the file.
  const JournalProposal kept = *read_pending_proposal(workspace(), sid);
  ASSERT_TRUE(
      call("apply_memory_proposal", json::dump_compact(proposal_args(sid, "Raz", "Treść"))).ok);
  const std::string journal = read_file(workspace() / "journal.md");
  // As if the delete of the pending file had failed.
  ASSERT_TRUE(save_pending_proposal(workspace(), kept).ok());
  ASSERT_TRUE(
      call("apply_memory_proposal", json::dump_compact(proposal_args(sid, "Raz", "Treść"))).ok);
  EXPECT_EQ(read_file(workspace() / "journal.md"), journal);
  EXPECT_FALSE(fs::exists(pending(sid)));
}

// The program on a clock that stands still, so that a record exactly a day
// old is still a day old when the listing reads the time.
class MemoryCommandsStillClock : public MemoryCommands {
 protected:
  // The fixture lends its own clock to the program, so the clock must stay alive as long as the
  // program uses it.
  Clock* program_clock() override { return &clock_; }
  FakeClock clock_;
};

TEST_F(MemoryCommandsStillClock, ListingPrunesDayOldRecords) {
  // Read from the program's own clock, so the ages below are exact to the second.
  const std::uint64_t now = *app().context().clock.unix_secs();
  // A day is 86400 seconds: a record of exactly that age stays, and one second more gets it
  // pruned.
  const std::pair<std::string, std::uint64_t> records[] = {{"aaaaaaaa", now - 86400},
                                                           {"bbbbbbbb", now - 86401}};
  for (const auto& [sid, at] : records) {
    Resolved r;
    r.proposal.session_id = sid;
    r.decision = "rejected";
    r.at = at;
    ASSERT_TRUE(save_resolved_record(workspace(), sid, r).ok());
  }
  // A record that cannot be parsed is removed along with the old ones.
  write_file(resolved_dir(workspace()) / "junk.json", "nope");
  make_pending("cccccccc", "a");
  // The file holds no session id, so the listing takes it from the file name. Its time is 100
  // seconds later than that of cccccccc, which puts it first.
  write_file(pending("dddddddd"), "{\"created_at\":1741089700}");
  // A created_at that is not a number makes the proposal unreadable, so it is missing from both
  // the list and the count: three files, two proposals.
  write_file(pending("eeeeeeee"), "{\"created_at\":\"x\"}");
  // Listing is also what prunes, so it has to run before the checks on the records.
  const json::Value list = value_of(call("list_memory_proposals"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["session_id"], "dddddddd");
  EXPECT_EQ(count_pending_proposals(workspace()), 2u);
  EXPECT_TRUE(fs::exists(resolved_record_path(workspace(), "aaaaaaaa")));
  EXPECT_FALSE(fs::exists(resolved_record_path(workspace(), "bbbbbbbb")));
  EXPECT_FALSE(fs::exists(resolved_dir(workspace()) / "junk.json"));
  // Once its record is pruned, a decision can no longer be undone.
  EXPECT_EQ(error_of(call("undo_memory_proposal", R"({"sessionId":"bbbbbbbb"})")),
            "decision_final");
}

}  // namespace
}  // namespace mvl::test
