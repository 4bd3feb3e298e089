/*
 * Runs session_context() against transcripts, notes and a TASKS.md written into a temporary
 * workspace, and compares the cards, notes and tasks it gathers. What has been read stays in
 * scans_ between calls, so the order of appends and calls within a test matters: a call goes on
 * from where the last one stopped, unless the transcript became shorter. Other tests give plain
 * values to the rules underneath, such as collecting cards, normalising task text, adding a line
 * to a board and choosing a project's sessions.
 */
#include "agent/session_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/project_sessions.h"
#include "agent/session_tasks.h"
#include "core/json_record.h"
#include "support/temp_env.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// Names the transcript file and also replaces SID in the fixtures, so the two agree.
constexpr const char* kSid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Fills in the markers of a fixture. Each search starts again from the front, so the loops end
// only because neither the folder's path nor kSid contains the marker it replaces.
std::string fixture(std::string_view name, const fs::path& cwd) {
  std::string text = read_file(fs::path(MVL_FIXTURES_DIR) / "transcripts" / name);
  for (std::size_t at; (at = text.find("CWD")) != std::string::npos;)
    text.replace(at, 3, cwd.string());
  for (std::size_t at; (at = text.find("SID")) != std::string::npos;) text.replace(at, 3, kSid);
  return text;
}

// Adds to the end, the way a transcript grows while its session runs, so a test can call, append
// and call again. Binary mode keeps the bytes exactly as given.
void append(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

// A line of prose that carries no tool call, about `bytes` long.
std::string prose_line(std::size_t bytes) {
  // Whole copies of the sentence are added until the size is reached, so the text may run past
  // `bytes` by less than one copy, and the JSON around it comes on top. The sentence has no quotes
  // or backslashes, so it needs no escaping.
  static const std::string kProse =
      "The build broke after the cache folder moved, so the agent read the notes on the "
      "release process, compared the two configurations and wrote down what changed. ";
  std::string text;
  while (text.size() < bytes) text += kProse;
  return "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":"
         "\"text\",\"text\":\"" +
         text + "\"}]}}\n";
}

// Builds one complete line, with its line feed, so calls can be joined with +. `input` is pasted
// in as raw JSON and must be a valid value by itself.
std::string tool_use(std::string_view id, std::string_view name, std::string_view input) {
  return "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"" +
         std::string(id) + "\",\"name\":\"" + std::string(name) +
         "\",\"input\":" + std::string(input) + "}]}}\n";
}

// `content_json` is raw JSON too: a plain string brings its own quotes, while an array of text
// blocks goes in as it is. The id is also pasted unescaped, which lets a test spell it with JSON
// escapes.
std::string tool_result(std::string_view id, std::string_view content_json) {
  return "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\","
         "\"tool_use_id\":\"" +
         std::string(id) + "\",\"content\":" + std::string(content_json) + "}]}}\n";
}

// Gives each test a project Alpha with a board and the path of one transcript, which does not
// exist until the test appends to it.
class SessionContextTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    project_ = workspace() / "Alpha";
    fs::create_directories(project_ / "knowledge");
    write_file(project_ / "_project.md", "---\ntitle: Alpha\n---\n");
    // The open item "write docs" is there to match a to-do written "Write   docs" in the tools
    // fixture, which differs in case and spacing.
    write_file(project_ / "TASKS.md", "## To do\n- [ ] write docs\n\n## Done\n- [x] Old\n");
  }
  fs::path transcript_root() const { return home() / ".claude" / "projects"; }
  fs::path transcript() const {
    // The folder name is not derived from the project's real path. The session is located by its
    // file name, in whichever folder under the root holds it.
    return transcript_root() / "-ws-Alpha" / (std::string(kSid) + ".jsonl");
  }
  // The place is worked out again on each call. Without a working folder it is the workspace root,
  // which belongs to no project.
  SessionContextInput input(std::optional<std::string> cwd) const {
    SessionContextInput in;
    in.session_id = kSid;
    in.transcript_root = transcript_root();
    in.place = session_place(workspace(), cwd);
    return in;
  }
  // A failed call marks the test as failed but still returns an empty context, so the caller's
  // comparisons can run.
  SessionContext context(std::optional<std::string> cwd) {
    Result<SessionContext> got = session_context(scans_, input(std::move(cwd)));
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? got.value() : SessionContext{};
  }

  // Carries the scans from call to call within one test. GoogleTest builds a new fixture object
  // for each test, so the first call in a test starts with none.
  SessionScans scans_;
  fs::path project_;
};

TEST_F(SessionContextTest, GathersCardsNotesAndTasksFromEveryToolShape) {
  // Three notes get their titles in three ways: the front matter's title wins over the heading
  // below it, a note without front matter uses its heading, and an empty one falls back to its
  // file name.
  write_file(project_ / "knowledge" / "pricing.md",
             "---\ntitle: \"Pricing rules\"\nauthor: Ola\n---\n# Ignored heading\n");
  write_file(project_ / "knowledge" / "search-hit.md", "\n## How the build cache works\nBody.\n");
  write_file(project_ / "knowledge" / "json-hit.md.md", "");
  // json-hit.md itself is missing: a note that does not exist is passed over.
  append(transcript(), fixture("session_tools.jsonl", project_));
  // A note named twice with ".md" loses every ".md" in its fallback title.
  append(transcript(), tool_use("r3", "Read", R"({"file_path":"knowledge/json-hit.md.md"})"));

  const SessionContext got = context(project_.string());
  EXPECT_TRUE(got.located);
  EXPECT_FALSE(got.catching_up);

  const std::vector<OrgCard> cards = {
      {"k1", "Pricing", true, "knowledge_base_search"},
      {"K-7", "Seven", false, "get_card"},
      {std::nullopt, "Two", false, "get_card"},
  };
  EXPECT_EQ(got.org_cards, cards);

  const std::vector<SessionKnowledge> notes = {
      {"knowledge/pricing.md", "Pricing rules", "Ola", "read"},
      {"knowledge/search-hit.md", "How the build cache works", std::nullopt, "search"},
      {"knowledge/json-hit.md.md", "json-hit", std::nullopt, "read"},
  };
  EXPECT_EQ(got.knowledge, notes);

  // The second TodoWrite replaced the first; completed and blank to-dos are
  // gone; the agent task "fix the build" is the to-do "Fix the build.".
  const std::vector<SessionTask> tasks = {
      {"Fix the build.", "in_progress", false},
      {"Write   docs", "pending", true},
      {"Review the whole plan", "in_progress", false},
  };
  EXPECT_EQ(got.tasks, tasks);
  EXPECT_TRUE(got.tasks_file);
  EXPECT_EQ(got.digest_hour, 18u);
  EXPECT_EQ(got.digest_every_hours, std::nullopt);

  // Keys in order, null where a value is absent.
  Result<std::string> text = json::write_compact(got.org_cards[2]);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"id":null,"title":"Two","current":false,"tool":"get_card"})");
}

// A call with nothing new in the transcript answers from the note heads
// and the board it kept, but a note or TASKS.md that changed (same size
// included), went away or came back is read again.
TEST_F(SessionContextTest, ChangedNotesAndBoardAreReadAgain) {
  const fs::path note = project_ / "knowledge" / "plan.md";
  write_file(note, "---\ntitle: Plan A\n---\n");
  append(transcript(), tool_use("r1", "Read", R"({"file_path":"knowledge/plan.md"})") +
                           tool_use("t1", "TodoWrite",
                                    R"({"todos":[{"content":"Ship it","status":"pending"}]})"));
  SessionContext got = context(project_.string());
  ASSERT_EQ(got.knowledge.size(), 1u);
  EXPECT_EQ(got.knowledge[0].title, "Plan A");
  ASSERT_EQ(got.tasks.size(), 1u);
  EXPECT_FALSE(got.tasks[0].in_tasks);

  write_file(note, "---\ntitle: Plan B\n---\n");  // same size
  // The transcript stays as it was, so only the board can turn in_tasks from false to true. The
  // comparison with the board must therefore be made again even when no new line was read.
  write_file(project_ / "TASKS.md", "## To do\n- [ ] Ship it\n");
  got = context(project_.string());
  ASSERT_EQ(got.knowledge.size(), 1u);
  EXPECT_EQ(got.knowledge[0].title, "Plan B");
  EXPECT_TRUE(got.tasks[0].in_tasks);

  // The to-do comes from the transcript and outlives the board, losing only its in_tasks mark. The
  // note needs its file and drops off the list.
  fs::remove(note);
  fs::remove(project_ / "TASKS.md");
  got = context(project_.string());
  EXPECT_TRUE(got.knowledge.empty());
  EXPECT_FALSE(got.tasks_file);
  EXPECT_FALSE(got.tasks[0].in_tasks);

  // No new Read call is appended, so the note can come back only because the scan still remembers
  // its path while the file is gone.
  write_file(note, "---\ntitle: Plan C\nauthor: Ola\n---\n");
  got = context(project_.string());
  ASSERT_EQ(got.knowledge.size(), 1u);
  EXPECT_EQ(got.knowledge[0], (SessionKnowledge{"knowledge/plan.md", "Plan C", "Ola", "read"}));
}

// The result of "a" holds no number, so One gets "?0", from the length of the list when it was
// still empty. The result of "b" gives Two the id 12. Completing 12 removes Two, and the update of
// "?0" renames One to Uno, which leaves a single task.
TEST_F(SessionContextTest, TaskIdsComeFromTheResultOrTheListLength) {
  append(transcript(), tool_use("a", "TaskCreate", R"({"subject":"One"})") +
                           tool_result("a", R"("no number here")") +
                           tool_use("b", "TaskCreate", R"({"subject":"Two"})") +
                           tool_result("b", R"([{"type":"text","text":"Created task #12#x"}])") +
                           tool_use("u", "TaskUpdate", R"({"taskId":"12","status":"completed"})") +
                           tool_use("v", "TaskUpdate", R"({"taskId":"?0","subject":"Uno"})"));
  const SessionContext got = context(std::nullopt);
  ASSERT_EQ(got.tasks.size(), 1u);
  EXPECT_EQ(got.tasks[0], (SessionTask{"Uno", "pending", false}));
  EXPECT_FALSE(got.tasks_file);  // the root is no project
}

// The first result has spaces around its colon and follows a block without any id. The second
// spells c2 with Unicode escapes, so looking for the plain id in the raw line would miss it.
TEST_F(SessionContextTest, ResultsOfTrackedCallsAreReadHoweverTheirIdIsWritten) {
  append(transcript(), tool_use("c1", "TaskCreate", R"({"subject":"Spaced"})") +
                           R"({"message":{"content":[{"type":"tool_result","content":"x"},)"
                           R"({"type":"tool_result", "tool_use_id" : "c1", "content":"#3"}]}})"
                           "\n" +
                           tool_use("c2", "TaskCreate", R"({"subject":"Escaped"})") +
                           tool_result("\\u0063\\u0032", R"("#4")") +
                           tool_use("c3", "TaskCreate", R"({"subject":"Other id"})") +
                           tool_result("r1", R"("#5")"));
  const SessionContext got = context(std::nullopt);
  // The last result names r1, which no tracked call used. c3 is left without a result, and its
  // task is not listed.
  ASSERT_EQ(got.tasks.size(), 2u);
  EXPECT_EQ(got.tasks[0].text, "Spaced");
  EXPECT_EQ(got.tasks[1].text, "Escaped");
}

// The reminder comes once inside the same string, after the JSON, and once as a text block of its
// own. Either would spoil the parsing of the card list if it were not taken off first.
TEST_F(SessionContextTest, ResultsAreReadWithoutTheRemindersClaudeCodeAppends) {
  append(
      transcript(),
      tool_use("m1", "mcp__mervoline__knowledge_base_search", R"({"query":"x"})") +
          tool_result(
              "m1",
              R"("[{\"knowledge_id\":\"k1\",\"title\":\"Pricing\"}]\n\n<system-reminder>\nConsider the context.\n</system-reminder>\n")") +
          tool_use("m2", "mcp__mervoline__knowledge_base_search", R"({"query":"y"})") +
          tool_result(
              "m2",
              R"([{"type":"text","text":"[{\"knowledge_id\":\"k2\",\"title\":\"Two\"}]"},{"type":"text","text":"<system-reminder>x</system-reminder>"}])"));
  const SessionContext got = context(std::nullopt);
  // Neither result says whether its card is current: cards from this search count as current by
  // themselves. The tool is reported without its server prefix.
  const std::vector<OrgCard> cards = {{"k1", "Pricing", true, "knowledge_base_search"},
                                      {"k2", "Two", true, "knowledge_base_search"}};
  EXPECT_EQ(got.org_cards, cards);
}

TEST_F(SessionContextTest, CardsMergeByKeyAndStopAtTheLimits) {
  std::vector<SessionCardRef> refs;
  json::Value deep = json::parse(R"({"a":{"b":{"c":{"d":{"card_id":"deep","title":"Deep"}}}},
      "x":{"y":{"card_id":"ok","title":"Three levels"}}})")
                         .value();
  // With the outer object at depth 0, "ok" lies at depth 2 and is taken, while "deep" lies at
  // depth 4 and is passed over.
  collect_card_refs(deep, "search", true, 0, refs);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].key, "ok");

  json::Value many = json::Value::array();
  // The ids all differ, so no cards merge and only the limit can keep the list below 150.
  for (int i = 0; i < 150; ++i) {
    many.push_back({{"card_id", "c" + std::to_string(i)}, {"title", "Card"}});
  }
  refs.clear();
  collect_card_refs(many, "search", true, 0, refs);
  EXPECT_EQ(refs.size(), kMaxCardRefs);

  // A later, current mention makes the card current and fills its id.
  refs.clear();
  collect_card_refs(json::parse(R"({"card_id":"c1","title":"T"})").value(), "get", false, 0, refs);
  collect_card_refs(
      json::parse(R"({"card_id":"c1","knowledge_id":"k:1.a_b-ż","title":"T2","is_current":true})")
          .value(),
      "other", false, 0, refs);
  // Both mentions share the card_id c1, so they become one card. A later mention fills gaps but
  // does not overwrite: the title stays "T" and the tool stays "get", while the empty id takes the
  // knowledge_id, non-ASCII letter included.
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(refs[0].current);
  EXPECT_EQ(refs[0].id, "k:1.a_b-ż");
  EXPECT_EQ(refs[0].title, "T");
  EXPECT_EQ(refs[0].tool, "get");
}

// One call reads a bounded part of the transcript. The counts here hold only while that part is at
// least about a third of the text and less than half of it, so a change of the bound can break
// this test.
TEST_F(SessionContextTest, TenMebibytesTakeThreeCalls) {
  const std::string line = prose_line(64 * 1024);
  std::string text = tool_use("t", "TodoWrite", R"({"todos":[{"content":"First"}]})");
  while (text.size() < 10u * 1024 * 1024) text += line;
  // The second list ends the file, so "Last" can show only once everything before it has been
  // read.
  text += tool_use("t2", "TodoWrite", R"({"todos":[{"content":"Last"}]})");
  append(transcript(), text);

  EXPECT_TRUE(context(std::nullopt).catching_up);
  // While the scan is catching up, a call already answers with what it has read so far, here the
  // first to-do list.
  const SessionContext second = context(std::nullopt);
  EXPECT_TRUE(second.catching_up);
  ASSERT_EQ(second.tasks.size(), 1u);
  EXPECT_EQ(second.tasks[0].text, "First");
  const SessionContext third = context(std::nullopt);
  EXPECT_FALSE(third.catching_up);
  ASSERT_EQ(third.tasks.size(), 1u);
  EXPECT_EQ(third.tasks[0].text, "Last");
  EXPECT_FALSE(context(std::nullopt).catching_up);  // nothing new
}

TEST_F(SessionContextTest, AnOverlongLineIsDroppedAndTheNextOnesRead) {
  // 17 MiB without a line end, then its end and a to-do list.
  std::string huge = "{\"type\":\"tool_use\",\"x\":\"";
  huge.append(17u * 1024 * 1024, 'a');
  append(transcript(), huge);
  // These calls meet the line while its end is not yet written, so the scan has to carry its state
  // over from one call to the next.
  for (int i = 0; i < 5; ++i) context(std::nullopt);
  // The first three bytes end the overlong line. They must be thrown away with it and not taken
  // for a line of their own, and reading resumes after that line feed.
  append(transcript(), "\"}\n" + tool_use("t", "TodoWrite", R"({"todos":[{"content":"After"}]})"));
  SessionContext got;
  for (int i = 0; i < 3; ++i) got = context(std::nullopt);
  EXPECT_FALSE(got.catching_up);
  ASSERT_EQ(got.tasks.size(), 1u);
  EXPECT_EQ(got.tasks[0].text, "After");
}

TEST_F(SessionContextTest, AShorterTranscriptIsReadAgainFromItsStart) {
  append(transcript(),
         tool_use("t", "TodoWrite", R"({"todos":[{"content":"Before the rewrite"}]})"));
  EXPECT_EQ(context(std::nullopt).tasks.size(), 1u);
  // The new text has to be shorter than the old one, since that is what makes the scan start over.
  // Its TaskCreate has no result and so adds no task, which leaves the list empty once the old
  // to-dos are gone.
  write_file(transcript(), tool_use("c", "TaskCreate", R"({"subject":"X"})"));
  const SessionContext got = context(std::nullopt);
  EXPECT_TRUE(got.located);
  EXPECT_TRUE(got.tasks.empty());  // the to-do list went with the reset
}

TEST_F(SessionContextTest, UnknownSessionAndBadIds) {
  // No transcript was written. That is not an error: the call succeeds with located false and
  // leaves out what only a transcript can give.
  const SessionContext got = context(project_.string());
  EXPECT_FALSE(got.located);
  EXPECT_TRUE(got.tasks.empty());
  EXPECT_TRUE(got.tasks_file);  // the project is still read

  // Refused are an empty id, one of 129 characters, and ids with an underscore, a dot or a slash.
  // The check below shows that 128 characters still pass.
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a_b"),
                                std::string("a.b"), std::string("a/b")}) {
    SessionContextInput in = input(std::nullopt);
    in.session_id = id;
    EXPECT_EQ(session_context(scans_, in).error(), "bad_session_id") << id;
  }
  EXPECT_TRUE(valid_context_session_id(std::string(128, 'a')));
}

// Each session has its own transcript, and all share scans_. Once the limit is passed an earlier
// scan has to make room: s0, the first in, is gone, and s19, the latest, is kept.
TEST_F(SessionContextTest, KeepsAtMostSixteenSessions) {
  for (int i = 0; i < 20; ++i) {
    const std::string id = "s" + std::to_string(i);
    append(transcript_root() / "-p" / (id + ".jsonl"), "{}\n");
    SessionContextInput in = input(std::nullopt);
    in.session_id = id;
    ASSERT_TRUE(session_context(scans_, in).ok());
  }
  EXPECT_EQ(scans_.scans.size(), kMaxScannedSessions);
  EXPECT_EQ(scans_.scans.count("s0"), 0u);
  EXPECT_EQ(scans_.scans.count("s19"), 1u);
}

TEST(SessionContextRules, KnowledgePathsAndPlaces) {
  // The path needs a whole folder named "knowledge" and the ending ".md", with either kind of
  // slash. "myknowledge" shows that part of a name is not enough, and the dot-folder cases that
  // the parent can rule a path out.
  for (const char* yes : {"knowledge/a.md", "C:\\ws\\p\\knowledge\\a.md", "/ws/p/knowledge/x/y.md"})
    EXPECT_TRUE(is_knowledge_path(yes)) << yes;
  for (const char* no : {"knowledge/a.txt", ".mervoline/knowledge/a.md",
                         "p/.mervoline/knowledge/a.md", "docs/a.md", "myknowledge/a.md"})
    EXPECT_FALSE(is_knowledge_path(no)) << no;

  // Outer blanks and final dots go, inner runs of blanks become one space, and letters become
  // lower case, also those outside ASCII.
  EXPECT_EQ(normalize_task_text("  Fix   the\tBUILD... "), "fix the build");
  EXPECT_EQ(normalize_task_text("Łódź."), "łódź");
}

// A folder outside the workspace and one that does not exist both give the root without an error.
// A folder deep inside a project leads up to the project's own folder.
TEST_F(SessionContextTest, PlaceFallsBackToTheRoot) {
  const SessionPlace outside = session_place(workspace(), dir().string());
  EXPECT_EQ(outside.base, workspace());
  EXPECT_EQ(outside.project, std::nullopt);
  EXPECT_EQ(session_place(workspace(), (workspace() / "missing").string()).base, workspace());
  fs::create_directories(project_ / "src" / "deep");
  const SessionPlace inside = session_place(workspace(), (project_ / "src" / "deep").string());
  EXPECT_EQ(inside.project, project_);
  // When the root itself does not exist there is nothing to fall back to, so base stays empty.
  EXPECT_EQ(session_place(dir() / "nowhere", std::nullopt).base, std::nullopt);
}

TEST_F(SessionContextTest, RelativeNotesResolveAgainstTheRootOutsideAProject) {
  write_file(workspace() / "knowledge" / "top.md", "Top note\n");
  append(transcript(), tool_use("r", "Read", R"({"file_path":"knowledge/top.md"})") +
                           tool_use("r2", "Read", R"({"file_path":"../outside/knowledge/a.md"})"));
  const SessionContext got = context("/definitely/not/here");
  // The working folder does not exist, so paths start at the workspace root. The second path leads
  // out of it to a file that was never written, and is left out. Without front matter or heading,
  // the first line of text serves as the title.
  ASSERT_EQ(got.knowledge.size(), 1u);
  EXPECT_EQ(got.knowledge[0],
            (SessionKnowledge{"knowledge/top.md", "Top note", std::nullopt, "read"}));
}

// Views are not merged: three spellings of one task stay three entries, each marked as on the
// board. "Fix builds" shows that the whole text must match, not just its start.
TEST(SessionTaskViews, CompareByNormalisedText) {
  const std::set<std::string> board =
      board_task_text_set(parse_tasks("## To do\n- [ ] Fix build\n"));
  const std::vector<SessionTask> views = session_task_views({{"Fix  build", "pending"},
                                                             {"fix build.", "pending"},
                                                             {"FIX BUILD", "x"},
                                                             {"Fix builds", "pending"}},
                                                            board);
  ASSERT_EQ(views.size(), 4u);
  EXPECT_TRUE(views[0].in_tasks && views[1].in_tasks && views[2].in_tasks);
  EXPECT_FALSE(views[3].in_tasks);
}

TEST(AddTaskLine, CleansRefusesAndPicksTheOpenColumn) {
  // Done stands first, so taking simply the first column would be wrong.
  const std::string board = "# Board\r\n## ✅ Done\r\n- [x] Ship it\r\n## To do\r\n- [ ] A\r\n";
  // Both checkboxes are removed because they touch, and the line feed and tab become spaces, which
  // leaves "Fix the build" for one new checkbox.
  Result<TaskLineAdded> added = add_task_line(board, "  - [ ]- [ ] Fix\n the\tbuild  ");
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->position, (TaskPosition{"To do", "- [ ] Fix the build"}));
  // An edited board is joined with line feeds alone, whatever it had.
  EXPECT_EQ(added->board,
            "# Board\n## ✅ Done\n- [x] Ship it\n## To do\n- [ ] A\n- [ ] Fix the build\n");

  // Here a space parts the two checkboxes, so only the first is removed. The second stays as text
  // behind the new one, and the line comes out as it went in.
  EXPECT_EQ(add_task_line(board, "- [ ] - [ ] x")->position.line, "- [ ] - [ ] x");
  EXPECT_EQ(add_task_line(board, "SHIP   it...").error(), "task_exists");  // in a done column
  EXPECT_EQ(add_task_line(board, " \t ").error(), "empty_task");
  EXPECT_EQ(add_task_line(board, "- [ ]").error(), "empty_task");
  // An item without a heading above it makes no column, and a done column is never used for a new
  // task.
  EXPECT_EQ(add_task_line("no headings\n- [ ] a\n", "x").error(), "no_open_column");
  EXPECT_EQ(add_task_line("## Done\n", "x").error(), "no_open_column");

  // Longer text is cut and not refused: 200 of the 250 characters remain, not counting the
  // checkbox.
  const std::string long_text(250, 'z');
  EXPECT_EQ(add_task_line(board, long_text)->position.line, "- [ ] " + std::string(200, 'z'));
}

TEST_F(SessionContextTest, ProjectSessionsByIdAndFolder) {
  const fs::path linked = dir() / "src-tree";
  fs::create_directories(linked / "deep");
  const fs::path file = transcript();
  append(file, "{}\n");
  const std::vector<SessionFile> sessions = {
      {"0123abcd", file, project_ / "src"},             // inside the project
      {"session-1", file, project_},                    // not hexadecimal
      {"0123abc", file, project_},                      // 7 characters
      {"ABCDEF-0123", file, linked / "deep"},           // a linked root of Alpha
      {"abcdef-0123", file, workspace() / "Beta"},      // another project
      {"abcdef-4567", dir() / "gone.jsonl", project_},  // no transcript: no time
  };
  // The pair of `linked` and "Alpha" makes a folder outside the workspace part of the project, and
  // with it the folders below, such as linked/deep.
  const std::vector<ProjectSession> kept = next_project_session(
      {"Alpha", project_}, workspace(), {{linked, "Alpha"}, {dir() / "other", "Beta"}}, sessions);
  // The kept sessions stay in the order given and keep the case of their ids. A missing transcript
  // does not remove a session; it only leaves it without a time.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].session.id, "0123abcd");
  EXPECT_TRUE(kept[0].modified_secs.has_value());
  EXPECT_EQ(kept[1].session.id, "ABCDEF-0123");
  EXPECT_EQ(kept[2].session.id, "abcdef-4567");
  EXPECT_EQ(kept[2].modified_secs, std::nullopt);
}

}  // namespace
}  // namespace mvl::test
