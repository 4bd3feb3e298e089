/*
 * Runs the transcript commands against session files that the tests write under a temporary home.
 * A tail started for a tab reads its file on a thread and emits each finished line as an event
 * under the tab's name, so the tests append text, wait for a number of events and then compare
 * payloads. Running tails sit in a shared map guarded by a mutex, which the fixture locks to look
 * inside. The remaining tests cover the lookup of the last session, its last lines and the debug
 * log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/states.h"
#include "agent/transcript_tail.h"
#include "app/event_names.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TranscriptCommands : public ShellTest {
 protected:
  // The session id is the file name; the project folder above it is fixed, as the commands are
  // given only the id.
  fs::path transcript(std::string_view id) const {
    return home() / ".claude" / "projects" / "-proj" / (std::string(id) + ".jsonl");
  }
  // Binary mode keeps CR, LF and unfinished lines exactly as given, which the tests of line
  // splitting depend on.
  static void append(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
  }
  std::vector<json::Value> lines(std::string_view tab) {
    return events_.payloads(events::agent_transcript(tab));
  }
  TranscriptState& tails() { return *app().context().states.find<TranscriptState>(); }
  std::size_t tail_count() {
    std::lock_guard lock(tails().mutex);
    return tails().tails.size();
  }
  // Gives the error text only if the call failed and its answer is a JSON string. Otherwise the
  // result has a prefix that no expected code matches, so the comparison fails and shows the
  // answer.
  static std::string error_of(const Answer& a) {
    Result<json::Value> v = json::parse(a.json);
    return !a.ok && v.ok() && v->is_string() ? v->get<std::string>() : "(not an error) " + a.json;
  }
};

TEST_F(TranscriptCommands, TailEmitsEachCompleteLineOnce) {
  const fs::path file = transcript("s1");
  // The tail starts before the transcript exists and finds it later.
  ASSERT_TRUE(call("transcript_tail", R"({"id":"tab1","sessionId":"s1"})").ok);
  // One full line, two blank ones with different line ends, and the start of another. Only the
  // first may be emitted, without its CR.
  append(file, "{\"n\":1}\r\n\n\r\n{\"n\":2");
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("tab1"), 1, 3s));
  std::this_thread::sleep_for(500ms);  // two more passes: the half line waits
  ASSERT_EQ(lines("tab1").size(), 1u);
  EXPECT_EQ(lines("tab1")[0], json::Value("{\"n\":1}"));
  // The rest of the half line arrives, and both pieces must come out as one event.
  append(file, ",\"more\":true}\n");
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("tab1"), 2, 3s));
  EXPECT_EQ(lines("tab1")[1], json::Value("{\"n\":2,\"more\":true}"));

  // A subagent's transcript appears: emitted whole on the same event.
  const std::string sub = read_file(fs::path(MVL_FIXTURES_DIR) / "transcripts" / "subagent.jsonl");
  append(file.parent_path() / "s1" / "subagents" / "agent-a.jsonl", sub);
  // The count goes from 2 to 4, as the fixture has two lines. The expected text below is what
  // stands between its first line break and its last byte, so the fixture must end in a line
  // break.
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("tab1"), 4, 3s));
  EXPECT_EQ(lines("tab1")[3],
            json::Value(sub.substr(sub.find('\n') + 1, sub.size() - sub.find('\n') - 2)));

  // Replaced by a shorter file: read again from its start.
  write_file(file, "{\"n\":9}\n");
  // The file shrank from 32 bytes to 8, less than what was already read, which is how the tail can
  // tell that it was replaced.
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("tab1"), 5, 3s));
  EXPECT_EQ(lines("tab1")[4], json::Value("{\"n\":9}"));

  ASSERT_TRUE(call("transcript_stop", R"({"id":"tab1"})").ok);
  EXPECT_EQ(tail_count(), 0u);
  append(file, "{\"n\":10}\n");
  // Gives a tail that was still running time to pick up the new line.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(lines("tab1").size(), 5u);

  const std::string log =
      read_file(data_home() / "io.mervoline.desktop" / "mvl-transcript-debug.log");
  EXPECT_NE(log.find("tail start id=tab1 session_id=s1"), std::string::npos) << log;
  EXPECT_NE(log.find("first line emitted id=tab1"), std::string::npos);
  // The main transcript gave 3 lines; the subagent's 2 are not counted.
  EXPECT_NE(log.find("tail stop id=tab1 emitted=3 located=true"), std::string::npos) << log;
}

TEST_F(TranscriptCommands, TailsAreKeyedByTab) {
  append(transcript("s1"), "{\"a\":1}\n");
  append(transcript("s2"), "{\"b\":1}\n");
  ASSERT_TRUE(call("transcript_tail", R"({"id":"t","sessionId":"s1"})").ok);
  // Holding a share of the tail allows its identity and its stop flag to be checked after the map
  // has dropped it.
  std::shared_ptr<TranscriptTail> first;
  {
    // The inner scope frees the lock before the next command, since a std::mutex cannot be locked
    // twice by one thread.
    std::lock_guard lock(tails().mutex);
    first = tails().tails.at("t");
  }
  ASSERT_TRUE(call("transcript_tail", R"({"id":"t","sessionId":"s1"})").ok);
  {
    std::lock_guard lock(tails().mutex);
    EXPECT_EQ(tails().tails.at("t"), first);  // the running tail goes on
  }
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("t"), 1, 3s));
  ASSERT_TRUE(call("transcript_tail", R"({"id":"t","sessionId":"s2"})").ok);
  EXPECT_TRUE(first->stop.load());  // replaced: its thread ends
  first.reset();
  ASSERT_TRUE(call("transcript_tail", R"({"id":"u","sessionId":"s2"})").ok);  // a second tab
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("u"), 1, 3s));
  // One event from each session: the tab keeps its event name when its session changes.
  ASSERT_TRUE(events_.wait_for(events::agent_transcript("t"), 2, 3s));
  EXPECT_EQ(lines("t").back(), json::Value("{\"b\":1}"));
  EXPECT_EQ(tail_count(), 2u);

  // Stopping an unknown tab succeeds. A bad session id is refused without leaving a tail behind,
  // so the count below stays at 2.
  EXPECT_TRUE(call("transcript_stop", R"({"id":"nobody"})").ok);
  EXPECT_EQ(error_of(call("transcript_tail", R"({"id":"v","sessionId":"../s1"})")),
            "bad_session_id");
  EXPECT_EQ(tail_count(), 2u);
}

TEST_F(TranscriptCommands, LastSessionAndLastLines) {
  const fs::path proj = workspace() / "proj";
  fs::create_directories(proj);
  // The first line carries the folder by which last_session finds the session. The second is
  // marked as meta and must be missing from the last lines.
  append(transcript("s1"), "{\"cwd\":\"" + proj.string() + "\"}\n{\"isMeta\":true}\n");
  json::Value args = {{"cwd", proj.string()}};
  EXPECT_EQ(value_of(call("last_session", args.dump())), json::Value("s1"));
  args = {{"cwd", (workspace() / "none").string()}};
  EXPECT_TRUE(value_of(call("last_session", args.dump())).is_null());

  EXPECT_EQ(value_of(call("transcript_last", R"({"sessionId":"s1"})")),
            json::Value::array({"{\"cwd\":\"" + proj.string() + "\"}"}));
  // An unknown session gives an empty list, while an id with a character that is not allowed is an
  // error.
  EXPECT_EQ(value_of(call("transcript_last", R"({"sessionId":"gone"})")), json::Value::array());
  EXPECT_EQ(error_of(call("transcript_last", R"({"sessionId":"a_b"})")), "bad_session_id");

  EXPECT_TRUE(call("debug_log", R"({"line":"hello"})").ok);
  EXPECT_EQ(read_file(data_home() / "io.mervoline.desktop" / "mvl-transcript-debug.log"),
            "hello\n");
}

TEST_F(TranscriptCommands, DebugLogStartsAfreshPastItsCap) {
  const fs::path log = data_home() / "io.mervoline.desktop" / "mvl-transcript-debug.log";
  fs::create_directories(log.parent_path());
  // A log exactly at the cap already counts as full. Its content moves to the `.old` file and the
  // new line starts an empty log.
  write_file(log, std::string(kDebugLogMaxBytes, 'x'));
  transcript_debug_log("next");
  EXPECT_EQ(read_file(log), "next\n");
  EXPECT_EQ(fs::file_size(fs::path(log.string() + ".old")), kDebugLogMaxBytes);
}

}  // namespace
}  // namespace mvl::test
