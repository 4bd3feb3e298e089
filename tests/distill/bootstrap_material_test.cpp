/*
 * These tests follow the way from a project's past agent sessions to excerpts of bounded size.
 * Transcripts are chosen by project and age, each is condensed to lines marked `U:`, `A:` and
 * `T:`, the lines are cut into fragments, the best fragments are picked within a byte budget, and
 * the picked ones are joined into batches under session headers. Each step is tested alone with
 * input made by hand. Two smaller groups cover the project's own description: reading its free
 * text and filling in its placeholder. Tests that need files work in temporary folders.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "distill/bootstrap_material.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Here the content is a plain string, while `agent_line` wraps its text in a list of blocks, so
// the reader meets both shapes. Neither adds a line break, which lets a test leave the last line
// open.
std::string user_line(const std::string& text) {
  return R"({"type":"user","message":{"role":"user","content":)" + json::quote(text) + "}}";
}
std::string agent_line(const std::string& text) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":)" + json::quote(text) +
         "}]}}";
}

TEST(FrontMatterFreeText, KeepsMeaningfulBodyLines) {
  // Headings, blank lines, dots and the template's own prompts such as `- Goal 1` are dropped and
  // the rest is trimmed. `#tag line` counts as a heading even without a blank after `#`. Front
  // matter that is never closed is not front matter, so the whole text is kept.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"---\ntitle: X\nstatus: active\n---\n# Alpha\n\n  Sklep z rowerami.  \n- Goal 1\n- Goal "
       "2\n...\n- ...\n"
       "2–4 sentences: what and why, for whom, and what success looks like.\n## Goals\n- Ship v1\n",
       "Sklep z rowerami.\n- Ship v1"},
      {"---\r\ntitle: X\r\n---\r\nBody line\r\n", "Body line"},
      {"---\ntitle: never closed\nBody", "---\ntitle: never closed\nBody"},
      {"No front matter\n#tag line\n", "No front matter"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(front_matter_free_text(c.text), c.expected) << c.text;
}

class SeedDescription : public test::TempDirTest {};

TEST_F(SeedDescription, ReplacesOnlyTheFirstPlaceholder) {
  const fs::path project = workspace() / "alpha";
  const std::string twice = std::string("# Alpha\n") + std::string(kProjectDescriptionPlaceholder) +
                            "\n" + std::string(kProjectDescriptionPlaceholder) + "\n";
  write_file(project / "_project.md", twice);

  // A hint of nothing but blanks counts as no hint: the answer is false, not an error, and the
  // file keeps its bytes.
  EXPECT_EQ(seed_project_description(project, " \t\n ").value(), false);
  EXPECT_EQ(read_file(project / "_project.md"), twice);

  // Each run of blanks and line breaks in the hint becomes one blank, so the description stays on
  // a single line. True means that the file was changed.
  EXPECT_EQ(seed_project_description(project, "  Sklep   dla\nrowerzystów ").value(), true);
  EXPECT_EQ(
      read_file(project / "_project.md"),
      "# Alpha\nSklep dla rowerzystów\n" + std::string(kProjectDescriptionPlaceholder) + "\n");

  // Once the placeholder is gone the text belongs to the person, so a further hint changes
  // nothing.
  write_file(project / "_project.md", "# Alpha\nEdited by hand.\n");
  EXPECT_EQ(seed_project_description(project, "Other").value(), false);
  EXPECT_EQ(read_file(project / "_project.md"), "# Alpha\nEdited by hand.\n");

  // Without a hint the file is not even read; with one its read error counts.
  EXPECT_EQ(seed_project_description(workspace() / "gone", "").value(), false);
  EXPECT_FALSE(seed_project_description(workspace() / "gone", "hint").ok());
}

TEST(ChunkSessionText, FragmentsOfUserAndAgentLines) {
  std::string condensed;
  // Each round adds three lines that are to be dropped, a tool call, a summary and an empty `U:`,
  // and one that is kept. The kept line has 3 + 96 bytes and a break, 100 in all once its `\r` is
  // removed.
  for (int i = 0; i < 100; ++i) {
    condensed += "T: Read x\nS: [k] label\nU:\n";
    condensed +=
        (i % 2 ? "A: " : "U: ") + std::string(96, 'a' + static_cast<char>(i % 26)) + "\r\n";
  }
  const std::vector<SessionFragment> fragments = chunk_session_text("s1", 7, condensed);
  ASSERT_EQ(fragments.size(), 4u);
  const std::size_t lines[] = {30, 30, 30, 10};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fragments[i].text.size(), lines[i] * 100) << i;
    EXPECT_EQ(fragments[i].position, i);
    EXPECT_EQ(fragments[i].session, "s1");
    EXPECT_EQ(fragments[i].modified, 7u);
  }
  EXPECT_TRUE(fragments[0].text.starts_with("U: aaa"));

  // At 4004 bytes with its break this line is larger than a fragment. It is not cut but stands
  // alone, and the short lines on either side do not join it.
  const std::string long_line = "A: " + std::string(4000, 'x');
  const std::vector<SessionFragment> alone =
      chunk_session_text("s2", 0, "U: short\n" + long_line + "\nU: after\n");
  ASSERT_EQ(alone.size(), 3u);
  EXPECT_EQ(alone[0].text, "U: short\n");
  EXPECT_EQ(alone[1].text, long_line + "\n");
  EXPECT_EQ(alone[2].text, "U: after\n");
  EXPECT_TRUE(chunk_session_text("s3", 0, "T: only tools\n\n").empty());
}

SessionFragment fragment(std::string session, std::uint64_t modified, std::size_t position,
                         std::string text) {
  // The struct takes the text second, while this helper takes it last, so the order here differs
  // from the parameters.
  return {std::move(session), std::move(text), modified, position};
}

TEST(SelectExcerpts, WeightsBudgetAndReadingOrder) {
  // No topic keyword in the history: only fragments with two stems count.
  const std::vector<SessionFragment> no_topic = {
      fragment("a", 1, 0, "U: Ustaliliśmy budżet na druk.\n"),
      fragment("a", 1, 1, "U: Jedna decyzja tylko.\n"),
      fragment("a", 1, 2, "A: Nic ważnego.\n"),
  };
  // Neither word of the topic occurs in the history, so decision words alone decide. The first
  // fragment has two, the second one, the third none.
  const std::vector<SessionFragment> picked = select_excerpts(no_topic, "zzzz qqqq", 1000);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].position, 0u);
  EXPECT_EQ(decision_stem_count("Ustaliliśmy BUDŻET, budżet; plan b"), 3u);

  // The large best fragment does not fit; a smaller, weaker one still does.
  const std::string big = "U: rowery rowery rowery sklep " + std::string(300, 'x') + "\n";
  // The texts take 9, 331 and 29 bytes. With a budget of 100 the large one is passed over and the
  // search goes on, so the other two, 38 bytes together, are still taken. With 1000 all three fit.
  const std::vector<SessionFragment> fragments = {
      fragment("late", 20, 0, "U: sklep\n"),
      fragment("early", 10, 1, big),
      fragment("early", 10, 0, "A: rowery w sklepie, decyzja\n"),
  };
  const std::vector<SessionFragment> chosen = select_excerpts(fragments, "sklep rowery", 100);
  ASSERT_EQ(chosen.size(), 2u);
  // The result is in reading order, not in order of weight or input: the older session comes first
  // although `late` was listed before it.
  EXPECT_EQ(chosen[0].session, "early");
  EXPECT_EQ(chosen[0].position, 0u);
  EXPECT_EQ(chosen[1].session, "late");
  EXPECT_EQ(select_excerpts(fragments, "sklep rowery", 1000).size(), 3u);
}

TEST(JoinSessionExcerpts, HeadersSplitsAndTheFifthBatchDropped) {
  const std::string piece(20000, 'p');
  std::vector<SessionFragment> chosen = {
      fragment("s1", 1, 0, "U: one\n"),
      fragment("s1", 1, 1, "A: two\n"),
      fragment("s2", 2, 0, "U: three\n"),
  };
  std::vector<std::string> batches = join_session_excerpts(chosen);
  ASSERT_EQ(batches.size(), 1u);
  // The header appears once for each session, not for each fragment.
  EXPECT_EQ(batches[0], "--- sesja s1 ---\nU: one\nA: two\n--- sesja s2 ---\nU: three\n");

  chosen.clear();
  // A batch takes its 17 byte header and two pieces, 40017 bytes; a third piece would pass the
  // limit. Eleven pieces would need six batches, and only the first four are kept.
  for (std::size_t i = 0; i < 11; ++i) chosen.push_back(fragment("s1", 1, i, piece));
  batches = join_session_excerpts(chosen);
  ASSERT_EQ(batches.size(), 4u);  // 2 fragments a batch: the sixth batch is dropped
  for (const std::string& batch : batches) {
    // A session that continues in a new batch gets its header again, so each batch can be read by
    // itself.
    EXPECT_TRUE(batch.starts_with("--- sesja s1 ---\n"));
    EXPECT_LE(batch.size(), kExcerptBatchBytes);
    EXPECT_EQ(batch.size(), 17 + 2 * piece.size());
  }
  EXPECT_TRUE(join_session_excerpts({}).empty());
}

TEST(PushLines, EachLineEndsWithABreak) {
  std::string text = "x\n";
  push_lines({"a", "", "b"}, text);
  EXPECT_EQ(text, "x\na\n\nb\n");
}

class SessionMaterial : public test::TempDirTest {};

TEST_F(SessionMaterial, ReadSessionTextSkipsToolTraffic) {
  std::string transcript;
  transcript += user_line("Pierwsza wiadomość") + "\n";
  transcript +=
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"a.md"}}]}})"
      "\n";
  // A tool's result is stored under the type `user`, so the type alone does not show what a person
  // wrote. Its body must not turn into a `U:` line.
  transcript +=
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"secret body"}]}})"
      "\n";
  // One entry can give two lines, the text and then the tool call. The `Grep` call leaves a `T:`
  // line, while the `Read` call above leaves none.
  transcript +=
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Czytam plik"},{"type":"tool_use","id":"t2","name":"Grep","input":{"pattern":"x"}}]}})"
      "\n";
  // A line that cannot be parsed is skipped and the reading goes on with the next one.
  transcript += "\xff\xfe not json\n";
  for (int i = 0; i < 70; ++i) transcript += agent_line("linia " + std::to_string(i)) + "\n";
  // The file ends without a line break, as one still being written may, and this last entry must
  // still be read.
  transcript += user_line("Ostatnia bez końca linii");
  write_file(dir() / "s.jsonl", transcript);

  const std::string text = read_session_text(dir() / "s.jsonl");
  EXPECT_TRUE(text.starts_with("U: Pierwsza wiadomość\nA: Czytam plik\nT: Grep x\nA: linia 0\n"))
      << text;
  EXPECT_EQ(text.find("secret body"), std::string::npos);
  EXPECT_EQ(text.find("T: Read"), std::string::npos);
  EXPECT_NE(text.find("A: linia 69\nU: Ostatnia bez końca linii\n"), std::string::npos);
  // A missing file gives an empty text, just as a session without usable lines would, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(read_session_text(dir() / "missing.jsonl"), "");
}

TEST_F(SessionMaterial, ReadsOnlyTypedAndAnsweredTextOfRealShapes) {
  const fs::path fixtures = fs::path(MVL_FIXTURES_DIR) / "transcripts";
  const fs::path claude = dir() / "claude.jsonl";
  write_file(claude, read_file(fixtures / "public/claude-session.jsonl"));
  EXPECT_EQ(read_session_text(claude),
            "U: Fix the failing test in the parser.\n"
            "A: The test feeds a trailing comma; I will read the parser.\n"
            "A: Fixed: the parser now accepts a trailing comma.\n"
            "U: Thanks, commit it.\n");
  // This copy lies in dated folders under the home directory with a `rollout-` name, while the
  // other has a plain path. Both formats go through the same call and give the same kind of lines.
  const fs::path codex = home() /
                         ".codex/sessions/2026/12/20/"
                         "rollout-2026-12-20T09-00-00-0199c1d2-e3f4-4a5b-8c6d-7e8f9a0b1c2d.jsonl";
  write_file(codex, read_file(fixtures / "codex/rollout-public.jsonl"));
  EXPECT_EQ(read_session_text(codex),
            "U: Why does the release build fail?\n"
            "A: The release build needs zlib: install zlib1g-dev.\n"
            "U: Thanks.\n");
}

TEST_F(SessionMaterial, CollectsTheProjectsSessionsOldestFirst) {
  const fs::path project = workspace() / "alpha";
  const fs::path repo = dir() / "repo";
  fs::create_directories(project / "sub");
  fs::create_directories(repo);
  fs::create_directories(workspace() / "beta");
  write_file(project / "_project.md", "# Alpha\n");
  // The linked root makes a folder outside the workspace part of `alpha`, which is how session
  // `cccccccc-0003` gets in. The path is written in canonical form, so a symbolic link in the
  // temporary path does not matter.
  write_file(workspace() / ".mervoline/linked-roots.json", R"({"version":1,"roots":[{"path":")" +
                                                               fs::canonical(repo).string() +
                                                               R"(","project":"alpha"}]})");
  const fs::path claude = home() / ".claude/projects";
  auto transcript = [&](const std::string& folder, const std::string& id, const fs::path& cwd,
                        int age_days) {
    const fs::path file = claude / folder / (id + ".jsonl");
    write_file(file, R"({"type":"user","cwd":)" + json::quote(cwd.string()) +
                         R"(,"message":{"content":"hi"}})"
                         "\n");
    // The time is set after the write, because writing would set it to now again.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * age_days));
  };
  transcript("p1", "bbbbbbbb-0001", project, 2);
  transcript("p1", "aaaaaaaa-0002", project / "sub", 5);
  transcript("p2", "cccccccc-0003", repo, 1);
  transcript("p3", "dddddddd-0004", workspace() / "beta", 1);  // another project
  transcript("p1", "eeeeeeee-0005", project, 40);              // too old
  transcript("p1", "not-hex-id", project, 1);                  // not a session id
  transcript("p1", "abc", project, 1);                         // too short

  // The working folder recorded inside a transcript decides the project: a subfolder of `alpha`
  // and the linked root count, `beta` does not.
  const std::vector<BootstrapSession> sessions =
      collect_project_sessions(workspace(), "alpha", claude, std::nullopt, kBootstrapHistoryDays);
  std::vector<std::string> ids;
  for (const BootstrapSession& session : sessions) {
    ids.push_back(session.id);
    EXPECT_GT(session.modified, 0u);
  }
  // The ages are 5, 2 and 1 days, so the oldest comes first, although the files were created in
  // another order.
  EXPECT_EQ(ids, (std::vector<std::string>{"aaaaaaaa-0002", "bbbbbbbb-0001", "cccccccc-0003"}));
}

}  // namespace
}  // namespace mvl
