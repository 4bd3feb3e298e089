/*
 * Checks the reading of Codex's session store: which rollout files are listed for a project, how a
 * session is labelled, how its id is cut from a file name, and how its lines turn into the
 * transcript shape used for Claude. The store tests copy fixture transcripts into a temporary
 * home, with the project's path filled in and the file's age set by hand. The id and line tests
 * work on plain strings and touch no files.
 */
#include "agent/codex.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_env.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

std::string fixture(std::string_view name, const fs::path& cwd) {
  std::string text = read_file(fs::path(MVL_FIXTURES_DIR) / "transcripts" / "codex" / name);
  // Each round searches from the start again, so the loop ends only because the inserted path does
  // not itself contain "CWD".
  for (std::size_t at; (at = text.find("CWD")) != std::string::npos;)
    text.replace(at, 3, cwd.string());
  return text;
}

// The local date `days_ago` days back, as "YYYY/MM/DD" folders.
fs::path date_folder(int days_ago) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  // std::tm counts years from 1900 and months from 0: tm_year 125 and tm_mon 2 give "2025/03".
  return fmt::format("{:04}/{:02}/{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

class Codex : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The member got its path when the fixture was constructed; here the folder is created on
    // disk, after the base class has done its own setup.
    fs::create_directories(project);
  }
  fs::path store() const { return home() / ".codex" / "sessions"; }
  fs::path put(const fs::path& folder, std::string_view name, std::string_view fixture_name,
               seconds age) {
    const fs::path path = store() / folder / name;
    fs::create_directories(path.parent_path());
    write_file(path, fixture(fixture_name, project));
    // Set after the write, because writing stamps the file with the current time and would undo
    // the age.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }
  const fs::path project = workspace() / "proj";
  ScopedEnv codex_home_{"CODEX_HOME", ""};  // empty: as if unset
};

constexpr const char* kUuid = "0199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b";

TEST_F(Codex, ListsRecentRolloutsOfTheRootsByDateFolders) {
  EXPECT_EQ(codex_sessions_dir(), store());
  const fs::path today =
      put(date_folder(0), std::string("rollout-a-") + kUuid + ".jsonl", "rollout-meta.jsonl", 1h);
  // A day folder 8 days old is searched, but its rollout is too old for 2 days.
  put(date_folder(8), "rollout-old-0199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5c.jsonl",
      "rollout-meta.jsonl", 3 * 24h);
  // A day folder 12 days old is not searched at all (its file is fresh).
  put(date_folder(12), "rollout-skip.jsonl", "rollout-turn-only.jsonl", 1h);
  put(date_folder(0), "rollout-c.jsonl", "rollout-claude.jsonl", 1h);  // Claude Code's own
  const std::string turn_name = "rollout-t-2199A1B2-C3D4-4E5F-8A9B-0C1D2E3F4A5B.jsonl";
  // Goes from "YYYY/MM/DD" up to the year and picks 31 February. The folder has the shape of a
  // date but names no real day, and the test expects its fresh rollout to be listed all the same.
  const fs::path odd_day = date_folder(0).parent_path().parent_path() / "02" / "31";
  const fs::path in_odd = put(odd_day, turn_name, "rollout-turn-only.jsonl", 1h);
  const fs::path top = put("", "rollout-top.jsonl", "rollout-meta.jsonl", 1h);

  // Six files are in the store and 48 hours is the limit. Three pass: today's, the one under the
  // impossible date and the one directly in the store.
  const std::vector<SessionFile> sessions = list_codex_sessions(store(), {project}, 48h);
  std::vector<fs::path> paths;
  for (const SessionFile& s : sessions) paths.push_back(s.path);
  ASSERT_EQ(sessions.size(), 3u) << testing::PrintToString(paths);
  EXPECT_EQ(sessions.back().path, top);  // the store's own files come last
  for (const SessionFile& s : sessions) {
    EXPECT_EQ(s.cwd, project);
    if (s.path == in_odd) {
      // The id comes out in capitals, just as the file name has it.
      EXPECT_EQ(s.id, "2199A1B2-C3D4-4E5F-8A9B-0C1D2E3F4A5B");
    }
    if (s.path == today) {
      EXPECT_EQ(s.id, kUuid);
    }
  }
  // The same fresh files give nothing for another root, since a session belongs to a project by
  // the working folder it recorded.
  EXPECT_TRUE(list_codex_sessions(store(), {workspace() / "other"}, 48h).empty());
}

TEST_F(Codex, SourceExecDropsOnlyInItsOwnCase) {
  const fs::path path = store() / "r.jsonl";
  fs::create_directories(store());
  // Rewrites the one file with the given source and returns how many sessions are listed. Doubled
  // braces are fmt's way to write a literal brace.
  auto meta = [&](std::string_view source) {
    write_file(
        path,
        fmt::format(R"({{"type":"session_meta","payload":{{"id":"{}","cwd":"{}","source":"{}"}}}})"
                    "\n",
                    kUuid, project.string(), source));
    return list_codex_sessions(store(), {project}, 1h).size();
  };
  // The comparison is exact: "exec" drops the session, while "Exec" is an ordinary source and
  // stays.
  EXPECT_EQ(meta("exec"), 0u);
  EXPECT_EQ(meta("Exec"), 1u);
}

TEST_F(Codex, LabelsInLocalTime) {
  // Held by a pointer so that the old value can be put back before the end of the test. tzset()
  // has to follow each change, as localtime_r need not look at TZ again by itself.
  auto tz = std::make_unique<ScopedEnv>("TZ", "Europe/Warsaw");
  tzset();
  put("2025/03/04", std::string("rollout-") + kUuid + ".jsonl", "rollout-meta.jsonl", 1h);
  put("", "rollout-9199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b.jsonl", "rollout-claude.jsonl", 1h);
  write_file(store() / "rollout-8199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b.jsonl", "{\"a\":1}\n");
  // Day and month come first, then the local time; Warsaw is one hour ahead of UTC on that date,
  // so 06:06 is 05:06 UTC. The file's own age plays no part. The next two checks tell a file
  // without a usable time, which gets a label with no date, from an id with no file, which gets
  // none.
  EXPECT_EQ(codex_session_label(kUuid), "sesja 04.03 06:06 · Codex");
  EXPECT_EQ(codex_session_label("8199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b"), "sesja · Codex");
  EXPECT_FALSE(codex_session_label("7199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b").has_value());
  {
    ScopedEnv other("CODEX_HOME", (home() / "elsewhere").c_str());
    EXPECT_EQ(codex_sessions_dir(), home() / "elsewhere" / "sessions");
    // The id exists in the default store, but only the one CODEX_HOME names is searched.
    EXPECT_FALSE(codex_session_label(kUuid).has_value());
  }
  // The order matters: calling tzset() before the reset would leave later tests in this process on
  // Warsaw time.
  tz.reset();
  tzset();
}

TEST(CodexIds, ShapeOfTheUuid) {
  // The id is the last 36 characters, whatever stands before them; either letter case is accepted
  // and returned unchanged.
  EXPECT_EQ(codex_session_id(std::string("rollout-x-") + kUuid), kUuid);
  EXPECT_EQ(codex_session_id("A199A1B2-C3D4-4E5F-8A9B-0C1D2E3F4A5B"),
            "A199A1B2-C3D4-4E5F-8A9B-0C1D2E3F4A5B");
  // Still 36 characters long, so only the check of the dash positions can refuse it.
  EXPECT_FALSE(codex_session_id("0199a1b2-c3d4-4e5f08a9b-0c1d2e3f4a5b"));  // '-' at 18 missing
  EXPECT_FALSE(codex_session_id("0199a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5g"));
  EXPECT_FALSE(codex_session_id("short"));
  EXPECT_TRUE(is_codex_session_path("/home/u/.codex/sessions/2025/r.jsonl"));
  // The folder must be ".codex"; without the dot the path is not taken for a session.
  EXPECT_FALSE(is_codex_session_path("/home/u/codex/sessions/r.jsonl"));
}

TEST(CodexLines, ConvertedToTranscriptShape) {
  struct Case {
    const char* line;
    const char* converted;  // nullptr: none
  };
  // A message may stand bare or inside a response_item's payload. Text parts are trimmed and
  // joined with a newline whatever their type, so "a" and "b" become "a\nb"; a user's "<image"
  // part is left out. Messages that only carry context, blank ones and other roles give nothing. A
  // tool call keeps its name, or "tool" if it has none, and its input is replaced by an empty
  // object.
  const Case cases[] = {
      {R"({"type":"message","role":"user","content":"hi"})",
       R"({"message":{"content":"hi","role":"user"},"type":"user"})"},
      {R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"text":"a"},{"type":"x","text":"b"}]}})",
       R"({"message":{"content":[{"text":"a\nb","type":"text"}],"role":"assistant"},"type":"assistant"})"},
      {R"({"type":"message","role":"user","content":[{"text":"<image name=x>"},{"text":"  real  "}]})",
       R"({"message":{"content":"real","role":"user"},"type":"user"})"},
      {R"({"type":"message","role":"user","content":"  <environment_context>x"})", nullptr},
      {R"({"type":"message","role":"user","content":"# AGENTS.md instructions for /p"})", nullptr},
      {R"({"type":"message","role":"developer","content":"x"})", nullptr},
      {R"({"type":"message","role":"user","content":"   "})", nullptr},
      {R"({"type":"message","role":"user"})", nullptr},
      {R"({"type":"reasoning","summary":[]})", nullptr},
      {R"({"type":"response_item"})", nullptr},
      {R"({"type":"local_shell_call"})",
       R"({"message":{"content":[{"input":{},"name":"tool","type":"tool_use"}],"role":"assistant"},"type":"assistant"})"},
      {R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"x"}})",
       R"({"message":{"content":[{"input":{},"name":"apply_patch","type":"tool_use"}],"role":"assistant"},"type":"assistant"})"},
      {"not json", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = read_codex_transcript(c.line);
    if (c.converted) {
      // Compared as text, so the expected strings must list their keys in alphabetical order, as
      // the converter writes them.
      EXPECT_EQ(got, std::optional<std::string>(c.converted)) << c.line;
    } else {
      EXPECT_FALSE(got.has_value()) << c.line << " -> " << got.value_or("");
    }
  }
}

}  // namespace
}  // namespace mvl::test
