/*
 * Checks how session transcripts are found by id, read and listed under the home folder of the
 * test, where each session is a .jsonl file inside a project folder. Some tests read the tail of a
 * file or its recorded working folder; others follow a growing file through a cursor that the
 * caller keeps between reads. Where age decides, the tests set the file times themselves instead
 * of waiting.
 */
#include "agent/transcripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fixture file with "CWD" replaced by `cwd`.
std::string fixture(std::string_view name, const fs::path& cwd) {
  // The search restarts at the front after each replacement, so `cwd` must not contain the marker
  // itself.
  std::string text = read_file(fs::path(MVL_FIXTURES_DIR) / "transcripts" / name);
  for (std::size_t at; (at = text.find("CWD")) != std::string::npos;)
    text.replace(at, 3, cwd.string());
  return text;
}

// Uses the file clock, because last_write_time takes its time points from that clock and not from
// the system clock.
void set_age(const fs::path& file, std::chrono::seconds age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// find_claude_transcript() is given no folder, so root() has to name the one it reaches through
// the home folder.
class Transcripts : public TempDirTest {
 protected:
  fs::path root() const { return home() / ".claude" / "projects"; }
  fs::path put(std::string_view project, std::string_view id, std::string_view text) {
    const fs::path path = root() / project / (std::string(id) + ".jsonl");
    fs::create_directories(path.parent_path());
    write_file(path, text);
    return path;
  }
};

TEST_F(Transcripts, FindsOnlyCheckedIdsInProjectFolders) {
  put("-proj", "abc-1", "{}\n");
  write_file(root() / "top.jsonl", "{}\n");  // directly in the root: not a session
  EXPECT_EQ(find_claude_transcript("abc-1"), root() / "-proj" / "abc-1.jsonl");
  EXPECT_TRUE(transcript_exists("abc-1"));
  EXPECT_FALSE(transcript_exists("top"));
  // An id becomes part of a file name, so separators and dots are refused before any lookup. So
  // are a leading hyphen, an underscore and letters outside ASCII.
  for (const char* bad : {"", "a/b", "..", "a\\b", "a.b", "-abc", "a_b", "ż"})
    EXPECT_FALSE(find_claude_transcript(bad).has_value()) << bad;
}

TEST_F(Transcripts, LastLinesKeepMainThreadOfTheLast64KiB) {
  const fs::path cwd = workspace();
  put("-proj", "s1", fixture("main.jsonl", cwd));
  Result<std::vector<std::string>> lines = transcript_last_lines("s1");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 5u);  // sidechain, meta and the text that is no JSON left out
  EXPECT_NE((*lines)[2].find("kept"), std::string::npos);  // "true" as text stays
  EXPECT_EQ((*lines)[3], "[1,2,3]");

  // Lines of 100 bytes: {"n":"0042","p":"xx..."}
  auto numbered = [](int from, int to) {
    std::string text;
    for (int n = from; n < to; ++n) {
      char num[16];
      std::snprintf(num, sizeof num, "%04d", n);
      // 6 bytes before the number, 4 digits, 7 up to the padding, 80 of padding and 3 to close
      // make 100.
      text += std::string("{\"n\":\"") + num + "\",\"p\":\"" + std::string(80, 'x') + "\"}\n";
    }
    return text;
  };
  // 70,000 bytes: the read starts inside line 44, which is dropped.
  put("-proj", "big", numbered(0, 700));
  lines = transcript_last_lines("big");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 655u);
  EXPECT_EQ(lines->front().substr(0, 11), "{\"n\":\"0045\"");
  // Exactly 65,536 bytes: read whole, first line kept.
  put("-proj", "exact",
      "{\"n\":\"head\",\"p\":\"" + std::string(16, 'y') + "\"}\n" + numbered(0, 655));
  // The head line has 17 + 16 + 3 = 36 bytes, and 655 lines of 100 bring the file to 65,536. One
  // byte more would cut into the head line and lose it.
  lines = transcript_last_lines("exact");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 656u);
  EXPECT_EQ(lines->front().substr(0, 11), "{\"n\":\"head\"");

  EXPECT_EQ(transcript_last_lines("a_b").error(), "bad_session_id");
  EXPECT_EQ(transcript_last_lines("").error(), "bad_session_id");
  // A well-formed id without a transcript gives an empty list, not an error, unlike the malformed
  // ids above.
  ASSERT_TRUE(transcript_last_lines("no-such").ok());
  EXPECT_TRUE(transcript_last_lines("no-such")->empty());
}

TEST_F(Transcripts, RecordedCwdLastSessionAndListing) {
  const fs::path proj = workspace() / "proj";
  // Begins with the same letters as proj, so comparing paths as plain text would wrongly place it
  // under proj.
  const fs::path other = workspace() / "proj2";
  fs::create_directories(proj);
  fs::create_directories(other);
  const fs::path older = put("-p", "old", fixture("main.jsonl", proj));
  const fs::path newer = put("-p", "new", fixture("main.jsonl", proj));
  put("-q", "elsewhere", fixture("main.jsonl", other));
  // The working folder only on the ninth line: never read.
  std::string late;
  for (int i = 0; i < 8; ++i) late += "{\"type\":\"x\"}\n";
  late += "{\"cwd\":\"" + proj.string() + "\"}\n";
  const fs::path ninth = put("-p", "late", late);
  set_age(older, 100s);
  set_age(newer, 10s);
  // This is the youngest file of all, so it would win over "new" if its late working folder were
  // read.
  set_age(ninth, 1s);

  EXPECT_EQ(read_transcript_cwd(older), proj.string());
  EXPECT_FALSE(read_transcript_cwd(ninth).has_value());
  EXPECT_EQ(last_session_for(root(), proj), "new");
  EXPECT_EQ(last_session_for(root(), proj / "." / ""), "new");  // canonical forms compared
  // The folder must be the session's own: the workspace only contains proj and so has no last
  // session. The listing below does take in sessions from folders further down.
  EXPECT_FALSE(last_session_for(root(), workspace()).has_value());

  // proj2 does not lie under proj; a file older than the age is left out.
  std::vector<SessionFile> listed = list_claude_sessions(root(), {proj}, 50s);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (SessionFile{"new", newer, proj}));
  listed = list_claude_sessions(root(), {workspace()}, 1h);
  // These are old, new and elsewhere. "late" is missing because no working folder was read from
  // it.
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_TRUE(list_claude_sessions(home() / "missing", {proj}, 1h).empty());
}

TEST(DrainCompleteLines, KeepsTheUnfinishedLineAndDropsBlankOnes) {
  // The carriage returns go with their line feeds, the lone byte FF is not valid UTF-8 and becomes
  // U+FFFD, and "cut" has no line feed yet, so it waits in the buffer.
  std::string buffer = "a\r\n\n\r\nb\n\xff\ncut";
  std::vector<std::string> lines;
  drain_complete_lines(buffer, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "\xEF\xBF\xBD"}));
  EXPECT_EQ(buffer, "cut");
}

TEST_F(Transcripts, NewLinesWaitForTheLineFeedAndRestartWhenTruncated) {
  const fs::path file = dir() / "t.jsonl";
  write_file(file, "one\ntw");
  TailCursor cursor;
  EXPECT_EQ(read_new_lines(file, cursor).value(), std::vector<std::string>{"one"});
  EXPECT_TRUE(read_new_lines(file, cursor).value().empty());
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << "o\r\n";
  }
  EXPECT_EQ(read_new_lines(file, cursor).value(), std::vector<std::string>{"two"});
  // "one" with its line feed is 4 bytes and "two" with both line end characters is 5. The offset
  // counts the bytes in the file, not the returned text.
  EXPECT_EQ(cursor.offset, 9u);
  write_file(file, "new\n");  // shorter: read again from the start
  EXPECT_EQ(read_new_lines(file, cursor).value(), std::vector<std::string>{"new"});
  EXPECT_FALSE(read_new_lines(dir() / "gone.jsonl", cursor).ok());
  // A failed read leaves the cursor at the 4 bytes of "new" and its line feed, so a later read can
  // go on from there.
  EXPECT_EQ(cursor.offset, 4u);
}

TEST_F(Transcripts, SubagentFilesDownToSixLevels) {
  const fs::path base = dir() / "subagents";
  fs::path deep = base;
  // Makes eight nested folders, each with one transcript and one text file. The text files are not
  // collected, and level 7 lies past the limit.
  for (int level = 0; level <= 7; ++level) {
    fs::create_directories(deep);
    write_file(deep / ("l" + std::to_string(level) + ".jsonl"), "{}\n");
    write_file(deep / "notes.txt", "x");
    deep /= "d";
  }
  std::vector<fs::path> found;
  collect_subagent_transcripts(base, found, 0);
  EXPECT_EQ(found.size(), 7u);  // levels 0..6
}

TEST(MainThreadAndTodos, Rules) {
  // Only a JSON true in a flag takes a line out of the main thread; the text "true" does not.
  // Valid JSON that is no object stays, and text that does not parse is dropped.
  EXPECT_TRUE(is_main_transcript_line(R"({"isSidechain":false})"));
  EXPECT_TRUE(is_main_transcript_line(R"({"isMeta":"true"})"));
  EXPECT_TRUE(is_main_transcript_line("3"));
  EXPECT_FALSE(is_main_transcript_line(R"({"isMeta":true})"));
  EXPECT_FALSE(is_main_transcript_line("{oops"));
  EXPECT_EQ(main_thread_lines({"{}", R"({"isSidechain":true})"}), std::vector<std::string>{"{}"});

  // A missing status becomes "pending", but one that is present and empty is kept as it is.
  // Content that is blank or no string gives no entry.
  EXPECT_EQ(todo_from_json(json::parse(R"({"content":"  Fix it "})").value()),
            (TodoEntry{"Fix it", "pending"}));
  EXPECT_EQ(todo_from_json(json::parse(R"({"content":"a","status":""})").value()),
            (TodoEntry{"a", ""}));
  EXPECT_FALSE(todo_from_json(json::parse(R"({"content":"  "})").value()));
  EXPECT_FALSE(todo_from_json(json::parse(R"({"content":3})").value()));
}

TEST_F(Transcripts, ModifiedWithin600s) {
  const fs::path file = dir() / "t.jsonl";
  write_file(file, "{}\n");
  // At 600.5 seconds the file still counts, so the fraction is dropped before comparing. The half
  // second left before 601 covers the time the test itself takes.
  fs::last_write_time(file, fs::file_time_type::clock::now() - 600500ms);
  EXPECT_TRUE(modified_within_600s(file));
  set_age(file, 602s);
  EXPECT_FALSE(modified_within_600s(file));
  EXPECT_FALSE(modified_within_600s(dir() / "missing"));
}

}  // namespace
}  // namespace mvl::test
