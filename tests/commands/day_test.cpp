// The day overview: placement of tasks, milestones and deadlines, review
// requests, comments since the last visit, digest proposals and read marks.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "commands/documents/day.h"
#include "core/json.h"
#include "curation/proposal_records.h"
#include "curation/state_files.h"
#include "documents/comments.h"
#include "documents/team_knowledge.h"
#include "knowledge/news.h"
#include "support/app_fixture.h"
#include "workspace/collections.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::WorkspaceShellTest;
using test::write_file;

// Fixes the moment that the day overview is built for, so that offsets, overdue marks and age
// limits come out the same on each run. The tests write a small project to disk, pass this clock
// and a reader to build_day_overview, and look up the resulting items by title. The lists split
// the work by time: now for today and overdue, week for the coming days, beyond for the next
// milestone after that, and since for news. The last test goes through the shell command instead
// and covers its argument and a missing workspace.
constexpr std::int64_t kNow = 1741604400;  // 2025-03-10 12:00 in Warsaw

// Holds one team project in a workspace pinned to Warsaw time. Its dates are all chosen relative
// to 2025-03-10, so moving the clock means moving them too.
class DayOverviewTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    // Must be followed by tzset, because the C library does not have to reread TZ by itself. Local
    // midnight decides which day an item falls on.
    tz_ = std::make_unique<ScopedEnv>("TZ", "Europe/Warsaw");
    tzset();
    root_ = workspace();
    project_ = root_ / "alfa";
    // Against the fixed day the deadline is 1 day past, and the milestones lie 1, 4, 10 and 31
    // days ahead and 9 days back. The first milestone has no label.
    write_file(project_ / "_project.md",
               "---\ntitle: Alfa\nstatus: active\nsharing: team\ndeadline: 2025-03-09\n"
               "milestones:\n- 2025-03-11\n- 2025-03-14 Druk\n- 2025-03-20 Odbiór\n"
               "- 2025-04-10 Później\n- 2025-03-01 Dawno\n---\n");
    // Covers offsets of 0, -1, 3 and 7 days, a month written without its leading zero, tasks for
    // two different people, a ticked task, and an open one under a done heading.
    write_file(project_ / "TASKS.md",
               "# Zadania\n\n## Do zrobienia\n"
               "- [ ] Napisać wstęp `due:2025-03-10`\n"
               "- [ ] Poprawić wykres w [[deliverables/raport|raporcie]] `due:2025-03-10`\n"
               "- [ ] Wczoraj `due:2025-03-09`\n"
               "- [ ] Za trzy dni `due:2025-3-13`\n"
               "- [ ] Za tydzień `due:2025-03-17`\n"
               "- [ ] Cudze `@ola` `due:2025-03-10`\n"
               "- [ ] Moje `@jan` `due:2025-03-10`\n"
               "- [x] Zrobione `due:2025-03-10`\n"
               "## ✅ Done\n- [ ] W gotowych `due:2025-03-10`\n");
  }
  void TearDown() override {
    // The variable has to be restored before tzset runs, or the Warsaw zone would stay active for
    // later tests. That is why it is held by a pointer that can be reset early.
    tz_.reset();
    tzset();
    test::TempDirTest::TearDown();
  }

  // The id 7 comes back as a comment author and as the reader "u7" in the read marks, so the three
  // must stay in step.
  static Identity jan() {
    Identity id;
    id.id = 7;
    id.email = "jan@example.com";
    id.name = "Jan Kowalski";
    return id;
  }

  // Times are in milliseconds here, unlike the seconds used by the overview. The default author 3
  // is someone other than Jan, and the file name is separate from the id so that two files can
  // hold the same comment.
  void write_comment(const std::string& id, std::int64_t created_ms, const std::string& name,
                     std::int64_t author = 3, const std::string& rel = "notes/plan.md") {
    Comment c;
    c.id = id;
    c.author_id = author;
    c.author_name = "Anna";
    c.text = "Dopisz źródła";
    c.status = "active";
    c.created_at = created_ms;
    c.updated_at = created_ms;
    c.md_rel_path = rel;
    write_file(project_ / "comments" / "plan" / name, json::write_pretty(c).value());
  }

  // Stores a proposal made the given number of seconds before the fixed clock, with the first few
  // facts already decided and one suggestion to tick off a task.
  void write_digest(const std::string& id, std::int64_t age, int facts, int decided) {
    DigestProposal p;
    p.id = id;
    p.project = "alfa";
    p.date = "d20157";
    p.created_secs = static_cast<std::uint64_t>(kNow - age);
    for (int i = 0; i < facts; ++i) {
      Fact f;
      // The id is part of the statement, which keeps the fact keys of different digests apart.
      f.statement = id + " fakt " + std::to_string(i);
      f.kind = "fact";
      p.reply.facts.push_back(f);
      // An entry under the fact's key is enough to count it as decided; the fields keep their
      // defaults.
      if (i < decided) p.decisions.facts[fact_key(f.statement)] = FactDecision{};
    }
    p.reply.status_suggestions.push_back({"task_done", "TASKS.md#Wstęp", "", "", "gotowe"});
    write_file(pending_digest_dir(root_) / (id + ".json"), write_proposal_file_text(p).value());
  }

  fs::path root_, project_;
  std::unique_ptr<ScopedEnv> tz_;
};

// Matches the whole title and returns the first hit, or null. The pointer refers into the given
// list, so the overview must outlive it.
const DayItem* find(const std::vector<DayItem>& items, std::string_view title) {
  for (const DayItem& item : items)
    if (item.title == title) return &item;
  return nullptr;
}

TEST_F(DayOverviewTest, PlacesTasksMilestonesAndTheDeadline) {
  const DayOverview o = build_day_overview(root_, jan(), 0, kNow);
  EXPECT_EQ(o.today, "2025-03-10");
  EXPECT_EQ(o.me, "Jan Kowalski");

  const DayItem* now_task = find(o.now, "Napisać wstęp");
  const DayItem* week_task = find(o.week, "Napisać wstęp");
  ASSERT_TRUE(now_task && week_task);
  // A task due today is listed twice under one key, which lets the counts below treat it as one
  // item.
  EXPECT_EQ(now_task->key, week_task->key);
  EXPECT_EQ(now_task->key.size(), 12u);
  EXPECT_EQ(now_task->day_offset, 0);
  EXPECT_FALSE(now_task->overdue);
  EXPECT_EQ(now_task->target_kind, "task");
  EXPECT_EQ(now_task->task_text, "Napisać wstęp");
  // A link inside the sentence reads as its label; the task is still named
  // by its text.
  const DayItem* linked = find(o.now, "Poprawić wykres w raporcie");
  ASSERT_TRUE(linked);
  // The link is cut from the task text together with its label, while the title above keeps the
  // label.
  EXPECT_EQ(linked->task_text, "Poprawić wykres w");

  ASSERT_TRUE(find(o.now, "Wczoraj"));
  EXPECT_TRUE(find(o.now, "Wczoraj")->overdue);
  // An overdue task stays out of the week, which starts from today.
  EXPECT_FALSE(find(o.week, "Wczoraj"));
  EXPECT_FALSE(find(o.now, "Za trzy dni"));
  EXPECT_EQ(find(o.week, "Za trzy dni")->day_offset, 3);
  // The week ends before day 7: offsets 3 and 4 are listed, 7 is not.
  EXPECT_FALSE(find(o.week, "Za tydzień"));
  EXPECT_FALSE(find(o.now, "Cudze"));
  EXPECT_TRUE(find(o.now, "Moje"));
  EXPECT_FALSE(find(o.now, "Zrobione"));
  EXPECT_FALSE(find(o.now, "W gotowych"));

  // The overdue deadline of an active project: in `now` only.
  const DayItem* deadline = find(o.now, "Termin projektu alfa");
  ASSERT_TRUE(deadline);
  EXPECT_EQ(deadline->kind, "due");
  EXPECT_TRUE(deadline->overdue);
  // The title also comes as a message key with arguments, next to the finished Polish sentence.
  ASSERT_TRUE(deadline->title_msg);
  EXPECT_EQ(deadline->title_msg->key, "day.deadline");
  EXPECT_EQ(deadline->title_msg->args.at("project"), "alfa");
  EXPECT_FALSE(find(o.week, "Termin projektu"));

  // An unlabelled milestone tomorrow, and its copy in `now`.
  const DayItem* unnamed = find(o.now, "Kamień milowy: Kamień milowy");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->title_msg->key, "day.unnamedMilestone");
  const DayItem* in_week = find(o.week, "Kamień milowy");
  ASSERT_TRUE(in_week);
  EXPECT_EQ(in_week->kind, "milestone");
  EXPECT_EQ(in_week->key, unnamed->key);
  // A milestone's key is built from its label and date, with the default label filling in for the
  // missing one.
  EXPECT_EQ(in_week->key, day_item_key("alfa", "milestone", "Kamień milowy|2025-03-11"));
  // Four days ahead is too far for a copy in now; only tomorrow's milestone gets one here.
  EXPECT_FALSE(find(o.now, "Kamień milowy: Druk"));
  EXPECT_TRUE(find(o.week, "Druk"));
  // A past milestone disappears, whereas a past task or deadline is carried on as overdue.
  EXPECT_FALSE(find(o.week, "Dawno"));
  ASSERT_TRUE(o.beyond);
  // Two milestones lie past the week, 10 and 31 days away, and the nearer one wins.
  EXPECT_EQ(o.beyond->title, "Odbiór");
  EXPECT_EQ(o.beyond->day_offset, 10);

  // The week is ordered by offset.
  for (std::size_t i = 1; i < o.week.size(); ++i)
    EXPECT_LE(*o.week[i - 1].day_offset, *o.week[i].day_offset);
  EXPECT_EQ(o.circles.projects, 1u);
  EXPECT_EQ(o.circles.shared_projects, 1u);

  // The tray counts each key of `now` once: the two tasks, yesterday's, the
  // assigned one, the deadline and the milestone.
  const DayCounts counts = day_counts(o);
  EXPECT_EQ(counts.items, 6u);
  // Yesterday's task and the project deadline.
  EXPECT_EQ(counts.overdue, 2u);
}

TEST_F(DayOverviewTest, SignedOutLeavesAssignedTasksOut) {
  const DayOverview o = build_day_overview(root_, std::nullopt, 0, kNow);
  EXPECT_EQ(o.me, std::nullopt);
  EXPECT_TRUE(find(o.now, "Napisać wstęp"));
  // Without an identity nobody matches the assignee, so the task is left out; unassigned tasks
  // remain.
  EXPECT_FALSE(find(o.now, "Moje"));
}

TEST_F(DayOverviewTest, ReviewRequests) {
  // Jan is the author and someone else reviews, so this belongs to what he is waiting on. The at
  // sign is dropped from the name shown.
  write_file(project_ / "notes/plan.md",
             "---\nstatus: review\nauthor: Jan Kowalski\nreviewer: '@anna'\n---\nTekst\n");
  // The reverse case: review_by names the reviewer, and the first name alone is enough to match
  // Jan Kowalski.
  write_file(
      project_ / "notes/prośba.md",
      "---\nstatus: review\nauthor: '@anna'\nreview_by: Jan\nreview_requested: 2025-03-08\n---\n");
  // This file concerns two other people, and the next three name nobody. None of the four may
  // produce an item.
  write_file(project_ / "notes/cudze.md", "---\nstatus: review\nauthor: ola\nreviewer: ela\n---\n");
  write_file(project_ / "notes/wielka.md", "---\nstatus: Review\n---\n");
  write_file(project_ / "deliverables/old/x.md", "---\nstatus: review\n---\n");
  write_file(project_ / "STATUS.md", "---\nstatus: review\n---\n");
  const DayOverview o = build_day_overview(root_, jan(), 0, kNow);

  ASSERT_EQ(o.waiting_on.size(), 1u);
  EXPECT_EQ(o.waiting_on[0].title, "anna · uwagi do plan.md");
  EXPECT_EQ(o.waiting_on[0].title_msg->key, "day.waitingOn");
  EXPECT_EQ(o.waiting_on[0].title_msg->args.at("who"), "anna");
  EXPECT_EQ(o.waiting_on[0].target_path, (project_ / "notes/plan.md").string());

  std::vector<const DayItem*> reviews;
  for (const DayItem& item : o.now)
    if (item.kind == "review") reviews.push_back(&item);
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0]->title, "Uwagi do prośba.md");
  EXPECT_EQ(reviews[0]->meta, "prosi anna");
  EXPECT_EQ(reviews[0]->meta_msg->key, "day.reviewAsks");
  EXPECT_EQ(reviews[0]->date, "2025-03-08");
  // Counted from the request date, 8 March against 10 March. A negative offset does not make a
  // review overdue.
  EXPECT_EQ(reviews[0]->day_offset, -2);
  EXPECT_FALSE(reviews[0]->overdue);
}

TEST_F(DayOverviewTest, CommentsSinceTheFloor) {
  const std::int64_t since = kNow - 3600;
  // Cut to whole seconds this equals the floor, and only later comments count. The next one, a
  // full second on, is the first to qualify.
  write_comment("c-at", since * 1000 + 999, "c-at.json");
  write_comment("c-later", (since + 1) * 1000, "c-later.json");
  // A sync conflict copy with the same id must not list the comment twice.
  write_comment("c-later", (since + 1) * 1000, "c-later.conflict-20250310.json");
  // The reader's own comment is no news to him.
  write_comment("c-mine", (since + 5) * 1000, "c-mine.json", 7);
  // This path leads out of the project and the next is blank, so neither comment has a document to
  // open and both are skipped.
  write_comment("c-out", (since + 5) * 1000, "c-out.json", 3, "../beta/x.md");
  write_comment("c-blank", (since + 5) * 1000, "c-blank.json", 3, "  ");
  const DayOverview o = build_day_overview(root_, jan(), since, kNow);
  ASSERT_EQ(o.since.size(), 1u);
  EXPECT_EQ(o.since[0].key, day_item_key("alfa", "comment", "c-later"));
  EXPECT_EQ(o.since[0].title, "Anna: Dopisz źródła");
  EXPECT_EQ(o.since[0].ts, since + 1);
  EXPECT_EQ(o.since[0].meta, "notes/plan.md");
  EXPECT_EQ(o.since[0].target_path, (project_ / "notes/plan.md").string());
}

TEST_F(DayOverviewTest, DigestProposalsCountUndecidedFacts) {
  // At 15 days this one is too old to count, while 13 days still passes. The undecided facts are
  // then 4 - 1 from the second and 2 from the third, which makes 5.
  write_digest("old", 15 * 86400, 5, 0);
  write_digest("recent", 13 * 86400, 4, 1);
  write_digest("other", 86400, 2, 0);
  // The floor equals the current time, yet the proposals still appear: they are listed by age and
  // not by the last visit.
  const DayOverview o = build_day_overview(root_, jan(), kNow, kNow);
  EXPECT_EQ(o.shareable_facts, 5u);
  // Two digests of the same project name it once.
  EXPECT_EQ(o.shareable_projects, std::vector<std::string>{"alfa"});
  std::size_t proposals = 0;
  for (const DayItem& item : o.since) {
    if (item.kind != "task_done") continue;
    ++proposals;
    EXPECT_EQ(item.title, "Agent proponuje odhaczenie: TASKS.md#Wstęp");
    EXPECT_EQ(item.title_msg->key, "day.taskDoneProposal");
    EXPECT_EQ(item.meta, "gotowe");
    EXPECT_EQ(item.target_kind, "inbox");
  }
  EXPECT_EQ(proposals, 2u);
}

TEST_F(DayOverviewTest, ReadKnowledgeIsFilteredUntilItChanges) {
  const fs::path note = project_ / "knowledge/fakt.md";
  write_file(note, "---\nauthor: anna\nshared_at: " + std::to_string(kNow - 600) +
                       "\n---\nDruk w piątek\n");
  DayOverview o = build_day_overview(root_, jan(), 0, kNow);
  ASSERT_EQ(o.since.size(), 1u);
  EXPECT_EQ(o.since[0].kind, "fact");
  EXPECT_EQ(o.since[0].meta, "nowe w wiedzy projektu");
  // The mark is stored for one reader and covers the note as it reads now.
  ASSERT_TRUE(mark_note_read(root_, "alfa", "fakt.md", "u7", kNow).ok());
  EXPECT_TRUE(build_day_overview(root_, jan(), 0, kNow).since.empty());
  // Another reader's marks leave the item listed.
  EXPECT_EQ(build_day_overview(root_, std::nullopt, 0, kNow).since.size(), 1u);
  // Only the body changes and shared_at stays the same, so it is the new content that brings the
  // item back.
  write_file(note, "---\nauthor: anna\nshared_at: " + std::to_string(kNow - 600) +
                       "\n---\nDruk w poniedziałek\n");
  EXPECT_EQ(build_day_overview(root_, jan(), 0, kNow).since.size(), 1u);
}

TEST_F(DayOverviewTest, CapturedOnTheSpringClockChangeIsTheDaysEnd) {
  write_file(project_ / "knowledge/wiosna.md",
             "---\nauthor: anna\ncaptured: 2025-03-30\n---\nZmiana czasu\n");
  const ProjectEntry alfa = list_projects(root_).at(0);
  // Looks from 90 days after the fixed clock, since the captured date would otherwise still lie
  // ahead.
  const std::vector<TeamKnowledgeNote> notes = new_team_knowledge(alfa, {}, kNow + 90 * 86400);
  ASSERT_EQ(notes.size(), 1u);
  // This day has only 23 hours. Adding 86399 seconds to its midnight would give 00:59:59 on the
  // 31st, so the end must be worked out from the calendar.
  EXPECT_EQ(notes[0].ts, 1743371999);  // 2025-03-30 23:59:59 CEST
}

TEST_F(DayOverviewTest, JsonKeepsTheKeyOrderAndLeavesMessagesOut) {
  DayOverview o = build_day_overview(root_, jan(), 0, kNow);
  const std::string text = json::write_compact(o).value();
  // Pins the order of the leading keys in the written text, which a comparison of parsed values
  // would miss.
  EXPECT_TRUE(text.starts_with("{\"today\":\"2025-03-10\",\"me\":\"Jan Kowalski\",\"now\":["));
  const DayItem* task = find(o.now, "Napisać wstęp");
  const std::string item = json::write_compact(*task).value();
  EXPECT_EQ(item.find("title_msg"), std::string::npos);
  // An unset time is written as null, while the message field is left out altogether.
  EXPECT_NE(item.find("\"ts\":null"), std::string::npos);
}

TEST_F(WorkspaceShellTest, DailyOverviewCommand) {
  test::make_project(workspace(), "alfa");
  const json::Value zero = value_of(call("daily_overview", R"({"sinceSecs":0})"));
  // Null and a missing argument both mean the same as zero.
  EXPECT_EQ(value_of(call("daily_overview", R"({"sinceSecs":null})")), zero);
  EXPECT_EQ(value_of(call("daily_overview")), zero);
  EXPECT_EQ(zero["circles"]["projects"], 1);
  // A negative number is accepted, but a fraction is refused because whole seconds are expected.
  EXPECT_TRUE(call("daily_overview", R"({"sinceSecs":-5})").ok);
  EXPECT_FALSE(call("daily_overview", R"({"sinceSecs":1.5})").ok);
  fs::remove_all(workspace());
  const json::Value empty = value_of(call("daily_overview"));
  // A missing workspace gives an empty overview with a blank date, and the call still succeeds.
  EXPECT_EQ(empty["today"], "");
  EXPECT_TRUE(empty["me"].is_null());
  EXPECT_TRUE(empty["beyond"].is_null());
  EXPECT_EQ(empty["circles"]["projects"], 0);
}

}  // namespace
}  // namespace mvl
