/*
 * Exercises the friction log from harvest to summary, on real files in a temporary workspace. A
 * harvest reads a session's transcript from the offset stored in the ledger, appends the tool
 * errors it finds to the log and moves the offset on. Items from a language model go into the same
 * log by another call. The tests then read the log back as entries or as a summary, so they check
 * what reached the disk. The last tests cover the mapping of folders to projects and the form of
 * session ids.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/json_record.h"
#include "distill/friction_log.h"
#include "support/memory_headroom.h"
#include "support/temp_env.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

const std::string kSid = "0b7d6a1e-2222-4c3a-9d2b-5e6f7a8b9c0d";
constexpr std::uint64_t kNow = 1750000000;

// The line end is part of the result because a harvest takes complete lines only, and because the
// tests use the size of this string as a file offset.
std::string failing(const std::string& id, const std::string& text) {
  return R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","is_error":true,"content":)" + json::quote(text) + "}]}}\n";
}

// Gives each test its own workspace and transcript path. The session id and time are fixed, so
// repeated harvests within a test continue from the same ledger entry.
class FrictionLog : public TempDirTest {
 protected:
  void SetUp() override {
    // The base must be set up first, since the next lines already use the folders it provides.
    TempDirTest::SetUp();
    fs::create_directories(workspace());
    transcript_ = dir() / "t.jsonl";
  }
  Result<std::size_t> harvest(std::string_view surface = "project",
                              std::optional<std::string> project = std::nullopt) {
    return harvest_session_friction(lock_, workspace(), kSid, transcript_, surface, project, kNow);
  }
  // Reads the file anew on each call, so a test sees the entries as stored, in the order they were
  // appended.
  std::vector<FrictionEntry> logged() {
    return parse_friction_lines(read_file(friction_log_path(workspace())));
  }

  FrictionLogLock lock_;
  fs::path transcript_;
};

// A 200 MiB transcript is read a line at a time: the harvest keeps one
// line, never the file (it took three times the file before), and a line
// above the line bound is passed over, not held.
TEST_F(FrictionLog, AHugeTranscriptIsHarvestedInBoundedMemory) {
  const std::string head = failing("a", "Permission denied");
  const std::string tail = failing("b", "No such file or directory");
  constexpr off_t kMiB = off_t{1} << 20;
  {
    const int fd = ::open(transcript_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Lines of 1 MiB (sparse: cheap on disk) up to 180 MiB, then one line of
    // 20 MiB, then a tool error.
    for (off_t at = 2 * kMiB; at <= 180 * kMiB; at += kMiB) ASSERT_EQ(::pwrite(fd, "\n", 1, at), 1);
    ASSERT_EQ(::pwrite(fd, "\n", 1, 200 * kMiB), 1);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 200 * kMiB + 1),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  // The 96 MiB allowed are less than half of the file, so a harvest that loaded it whole would
  // fail. A count of 2 needs the errors at both ends, so the reader has to step over the long line
  // and carry on after it.
  const int code = run_with_headroom(std::uint64_t{96} << 20, [&] {
    Result<std::size_t> n = harvest();
    return n.ok() && *n == 2 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// Follows one session through three harvests: one complete line, nothing new, then the second line
// once it is finished. The later calls pass "external", but the surface stored by the first
// harvest wins.
TEST_F(FrictionLog, HarvestsCompleteLinesOnceAndKeepsTheFirstSurface) {
  write_file(transcript_, failing("a", "Permission denied") + failing("b", "half"));
  // The second line has no line end yet: only the first is consumed.
  {
    std::string text = read_file(transcript_);
    text.pop_back();
    write_file(transcript_, text);
  }
  Result<std::size_t> first = harvest("project", "Klienci");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, 1u);
  const std::string ledger = read_file(friction_ledger_path(workspace()));
  // The offset is the byte just after the first line end, so the unfinished second line is read
  // again from its start next time.
  EXPECT_EQ(load_friction_ledger(workspace()).at(kSid).offset,
            failing("a", "Permission denied").size());

  // Nothing complete and new: 0, the ledger byte for byte.
  Result<std::size_t> again = harvest("external");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
  // A harvest without news must not rewrite the surface either, though another one was passed in.
  EXPECT_EQ(read_file(friction_ledger_path(workspace())), ledger);

  // The line end arrives: the line is harvested, under the first surface.
  write_file(transcript_, read_file(transcript_) + "\n");
  Result<std::size_t> later = harvest("external");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(*later, 1u);
  const std::vector<FrictionEntry> entries = logged();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].surface, "project");
  EXPECT_EQ(entries[0].project, std::optional<std::string>("Klienci"));
  EXPECT_EQ(entries[0].category, "access");
  EXPECT_EQ(entries[0].source, "signal");
  EXPECT_EQ(entries[0].ts, kNow);
  EXPECT_EQ(entries[1].surface, "project");
  EXPECT_EQ(entries[1].evidence, std::optional<std::string>("half"));
  EXPECT_EQ(load_friction_ledger(workspace()).at(kSid).surface, "project");

  // A line as the log stores it: keys in order, absent values null.
  const std::string line = read_file(friction_log_path(workspace()));
  // The date is taken from the parsed entry, while all the other values are spelled out. A change
  // in key order or in how absent values are written fails here.
  EXPECT_EQ(
      line.substr(0, line.find('\n')),
      R"({"ts":1750000000,"date":")" + entries[0].date + R"(","sid":")" + kSid +
          R"(","surface":"project","project":"Klienci","source":"signal","category":"access","tool":null,"description":"Narzędzie zwróciło błąd","evidence":"Permission denied"})");
}

TEST_F(FrictionLog, ShorterTranscriptRestartsAndLinesWithoutSignalsAdvance) {
  // This line is 46 bytes long with its line end. It gives no signal, but the offset still moves
  // past it.
  write_file(transcript_, R"({"type":"user","message":{"content":"hello"}})"
                          "\n");
  Result<std::size_t> none = harvest();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  ASSERT_EQ(load_friction_ledger(workspace()).count(kSid), 1u);  // the entry exists all the same

  // Each of these lines has 111 bytes, so reading resumes at byte 46 of the first. What is left of
  // it is not JSON and is passed over, and "y" is the one new error. The offset is now 222.
  write_file(transcript_, failing("a", "x") + failing("a", "y"));
  ASSERT_EQ(*harvest(), 1u);  // the offset lay inside the old first line: only the rest is new
  // The file now has 111 bytes, less than the offset of 222. It must be a new transcript, so
  // reading starts again at 0.
  write_file(transcript_, failing("a", "z"));  // shorter than the offset
  ASSERT_EQ(*harvest(), 1u);
  EXPECT_EQ(logged().back().evidence, std::optional<std::string>("z"));

  Result<std::size_t> missing = harvest_session_friction(
      lock_, workspace(), kSid, dir() / "gone.jsonl", "project", std::nullopt, kNow);
  EXPECT_FALSE(missing.ok());
}

// An item with a blank description is dropped, so two of three are written. Category names are
// matched by exact case: "UX" is not "ux" and becomes "other". The count returned is that of the
// entries written, and a list with nothing usable gives 0, not an error.
TEST_F(FrictionLog, LlmItemsAreFilteredAndClipped) {
  const std::vector<FrictionItem> items = {
      {"UX", "jedno"}, {"ux", "  "}, {"tooling", std::string(600, 'd')}};
  Result<std::size_t> n =
      append_llm_friction(lock_, workspace(), kSid, "project", std::nullopt, items, kNow);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  const std::vector<FrictionEntry> entries = logged();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].category, "other");
  EXPECT_EQ(entries[0].source, "llm");
  EXPECT_EQ(entries[0].tool, std::nullopt);
  EXPECT_EQ(entries[0].evidence, std::nullopt);
  EXPECT_EQ(entries[1].description, std::string(500, 'd') + "…");
  EXPECT_EQ(
      *append_llm_friction(lock_, workspace(), kSid, "project", std::nullopt, {{"ux", " "}}, kNow),
      0u);
}

// The folder holding a _project.md names the project for everything below it. Without one, the
// first folder under the workspace is taken, so "Inne/a" belongs to "Inne". The workspace itself
// and folders outside it have no project, unless a linked root covers the folder and supplies the
// name.
TEST_F(FrictionLog, ProjectsOfWorkingFolders) {
  write_file(workspace() / "Klienci/Sklep/_project.md", "---\n---\n");
  fs::create_directories(workspace() / "Klienci/Sklep/src");
  fs::create_directories(workspace() / "Inne/a");
  EXPECT_EQ(project_of_cwd(workspace(), workspace() / "Klienci/Sklep/src"), "Klienci/Sklep");
  EXPECT_EQ(project_of_cwd(workspace(), workspace() / "Inne/a"), "Inne");
  EXPECT_EQ(project_of_cwd(workspace(), workspace()), std::nullopt);
  EXPECT_EQ(project_of_cwd(workspace(), dir() / "elsewhere"), std::nullopt);
  const std::vector<LinkedRoot> linked = {{dir() / "linked", "Klienci/Sklep"}};
  fs::create_directories(dir() / "linked/deep");
  EXPECT_EQ(project_of_session(workspace(), linked, dir() / "linked/deep"),
            std::vector<std::string>{"Klienci/Sklep"});
  EXPECT_EQ(project_of_session(workspace(), linked, workspace() / "Inne/a"),
            std::vector<std::string>{"Inne"});
  EXPECT_TRUE(project_of_session(workspace(), linked, workspace()).empty());
}

TEST_F(FrictionLog, EntriesAndSummary) {
  // Without a log file the summary is empty, not an error.
  EXPECT_EQ(*json::write_compact(friction_summary(workspace())),
            R"({"total":0,"byCategory":{},"bySurface":{},"topTools":[],"recent":[]})");
  std::vector<FrictionEntry> entries;
  for (int i = 0; i < 25; ++i) {
    // Entries lie one day apart, from 25 days before kNow up to one day before it. Even numbers
    // are external, 13 of 25. Tools are set for the first six alone: Edit for 0, 2 and 4, Bash for
    // 1, 3 and 5.
    entries.push_back(new_friction_entry(
        kNow - 86400 * static_cast<std::uint64_t>(25 - i), kSid, i % 2 ? "project" : "external",
        std::nullopt, "signal", "tooling",
        i < 6 ? std::optional<std::string>(i % 2 ? "Bash" : "Edit") : std::nullopt,
        "d" + std::to_string(i), std::nullopt));
  }
  ASSERT_TRUE(append_friction_log(workspace(), entries).ok());
  // Adds a line broken off in the middle and an empty one, and neither may change the total of 25.
  write_file(friction_log_path(workspace()),
             read_file(friction_log_path(workspace())) + "{\"cut\n\n");

  const FrictionSummary summary = friction_summary(workspace());
  EXPECT_EQ(summary.total, 25u);
  EXPECT_EQ(summary.by_category.at("tooling"), 25u);
  EXPECT_EQ(summary.by_surface.at("external"), 13u);
  // On a tie Bash comes first although Edit was logged first, so the order does not follow the
  // log.
  EXPECT_EQ(*json::write_compact(summary.top_tools), R"([["Bash",3],["Edit",3]])");
  ASSERT_EQ(summary.recent.size(), 20u);
  // The recent list keeps the last 20 lines, oldest first, so of d0 to d24 it starts at d5.
  EXPECT_EQ(summary.recent[0]["description"], "d5");

  // A line whose values have other types than an entry's is counted.
  write_file(friction_log_path(workspace()),
             read_file(friction_log_path(workspace())) +
                 R"({"ts":"soon","category":"tooling","surface":7,"tool":"Bash"})" + "\n[1]\n");
  // The odd line counts in the total, its category and its tool, but a surface that is a number is
  // left out, so the surfaces still add up to 25. The list [1] is no object and is ignored.
  const FrictionSummary odd = friction_summary(workspace());
  EXPECT_EQ(odd.total, 26u);
  EXPECT_EQ(odd.by_category.at("tooling"), 26u);
  EXPECT_EQ(odd.by_surface.at("external") + odd.by_surface.at("project"), 25u);
  EXPECT_EQ(*json::write_compact(odd.top_tools), R"([["Bash",4],["Edit",3]])");
  EXPECT_EQ(odd.recent.back()["ts"], "soon");

  // Entries are stricter than the summary: the line whose ts is a text is no entry, so 25 remain.
  // The largest bound must not overflow into a small one and lose entries.
  const std::vector<FrictionEntry> all = friction_entries(workspace(), std::nullopt, kNow);
  ASSERT_EQ(all.size(), 25u);
  EXPECT_EQ(all[0].description, "d24");  // newest first
  EXPECT_EQ(friction_entries(workspace(), 3, kNow).size(), 3u);
  EXPECT_EQ(friction_entries(workspace(), 0, kNow).size(), 0u);
  EXPECT_EQ(friction_entries(workspace(), UINT64_MAX, kNow).size(), 25u);
}

// An id consists of hex digits in either case and hyphens. "abc" is too short, 65 characters are
// too many, and the "g" in the fifth case is no hex digit.
TEST(SessionIds, LookLikeSessionIds) {
  EXPECT_TRUE(looks_like_session_id("0b7d6a1e-2222"));
  EXPECT_TRUE(looks_like_session_id("ABCDEF01"));
  EXPECT_FALSE(looks_like_session_id("abc"));
  EXPECT_FALSE(looks_like_session_id("notes_2025"));
  EXPECT_FALSE(looks_like_session_id("0b7d6a1g-2222"));
  EXPECT_FALSE(looks_like_session_id(std::string(65, 'a')));
}

}  // namespace
}  // namespace mvl::test
