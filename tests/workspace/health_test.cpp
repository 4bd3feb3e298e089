/*
 * Checks the health score of a project folder, the sorting of STATUS.md lines into sections, and
 * the search for documents that no task links to. Most score tests start from complete_project(),
 * which passes all checks, then change some of its files and compare the issue codes and the
 * score. The score is the share of passed checks in percent with the fraction dropped, and a check
 * that cannot be made leaves the total instead of counting as failed. Loose files are reported
 * without costing points.
 */
#include "workspace/health.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"
#include "workspace/tasks.h"
#include "workspace_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Keeps the order in which the issues were reported, so the tests fix that order too.
std::vector<std::string> codes(const ProjectHealth& health) {
  std::vector<std::string> out;
  for (const auto& issue : health.missing) out.push_back(issue.code);
  return out;
}

class HealthTest : public test::TempDirTest {
 protected:
  // A project that passes every check.
  fs::path complete_project(const char* name = "p") {
    // Meets 12 checks: nine things that must exist, which are six files and three folders, and
    // three on content, which are the front matter, the sections of STATUS.md and the columns of
    // TASKS.md. A new check in the scorer needs its file here, or the expected scores of the tests
    // below shift.
    const fs::path p = dir() / name;
    write_file(p / "_project.md", "---\ntitle: P\nstatus: active\n---\n");
    write_file(p / "TASKS.md", "# Tasks\n\n## Todo\n");
    write_file(p / "STATUS.md", "## Co się zmieniło\n## Wymaga uwagi\n## Następne kroki\n");
    write_file(p / "CLAUDE.md", "x");
    write_file(p / "AGENTS.md", "x");
    write_file(p / ".claude/skills/mervoline-method/SKILL.md", "x");
    for (const char* folder : {"deliverables", "sources", "notes"}) {
      fs::create_directories(p / folder);
    }
    return p;
  }
};

TEST_F(HealthTest, CompleteProjectAndTheSample) {
  const auto health = check_project_health(complete_project());
  EXPECT_EQ(health, (ProjectHealth{true, 100, {}}));

  // The loose file in alpha shows up as an issue, yet the project stays complete with 100 points,
  // because its severity is "info".
  const fs::path ws = test::copy_sample_workspace(dir());
  const auto alpha = check_project_health(ws / "alpha");
  EXPECT_TRUE(alpha.complete);
  EXPECT_EQ(alpha.score, 100);
  EXPECT_EQ(alpha.missing,
            (std::vector<HealthIssue>{{"unexpected_file", "Luźny plik: loose.md", "info", false}}));
}

// The nine existence checks fail in this fixed order. The content checks are not made for absent
// files, so the result is 0 of 9 and no issue about sections or columns appears.
TEST_F(HealthTest, EmptyFolderMissesEverything) {
  const fs::path p = dir() / "empty";
  fs::create_directories(p);
  const auto health = check_project_health(p);
  EXPECT_FALSE(health.complete);
  EXPECT_EQ(health.score, 0);
  EXPECT_EQ(health.missing,
            (std::vector<HealthIssue>{
                {"missing_project", "Brak _project.md", "error", true},
                {"missing_tasks", "Brak TASKS.md", "error", true},
                {"missing_status", "Brak STATUS.md", "error", true},
                {"missing_claude", "Brak CLAUDE.md (config Claude)", "error", true},
                {"missing_agents", "Brak AGENTS.md (config Codex)", "error", true},
                {"missing_skill", "Brak skilla metody", "error", true},
                {"missing_dir_deliverables", "Brak folderu deliverables/", "error", true},
                {"missing_dir_sources", "Brak folderu sources/", "error", true},
                {"missing_dir_notes", "Brak folderu notes/", "error", true}}));

  // A missing folder: no checks, score 0.
  EXPECT_EQ(check_project_health(dir() / "nowhere").score, 0);
}

// Status and title form one check, though each has its own code: the row lacking both still scores
// 11 of 12, which is 91.67 cut to 91. The status is compared without regard to case, so "On-Hold"
// passes, and a quoted empty title counts as missing.
TEST_F(HealthTest, FrontMatterChecks) {
  struct Case {
    const char* project_md;
    std::vector<std::string> codes;
    int score;
  };
  const Case cases[] = {
      {"---\ntitle: P\nstatus: On-Hold\n---\n", {}, 100},
      {"---\ntitle: P\nstatus: paused\n---\n", {"invalid_project_status"}, 91},
      {"---\ntitle: P\n---\n", {"invalid_project_status"}, 91},
      {"---\nstatus: active\ntitle: ''\n---\n", {"missing_title"}, 91},
      {"---\ntype: project\n---\n", {"invalid_project_status", "missing_title"}, 91},
      // Without front matter the check is not made: 11 of 11.
      {"# P\nstatus: paused\n", {}, 100},
  };
  for (const auto& c : cases) {
    const fs::path p = complete_project();
    write_file(p / "_project.md", c.project_md);
    const auto health = check_project_health(p);
    EXPECT_EQ(codes(health), c.codes) << c.project_md;
    EXPECT_EQ(health.score, c.score) << c.project_md;
    // Holds for these rows because the codes they expect are failures, not "info" issues.
    EXPECT_EQ(health.complete, c.codes.empty()) << c.project_md;
    // Lets the next row build its project from nothing under the same name.
    fs::remove_all(p);
  }
}

// The sections are found by words anywhere in the text, so one line naming all three passes, while
// a text without the attention part fails. An empty STATUS.md exists and fails on its sections
// alone. A column is a line with exactly two "#" and a blank, and it may be indented.
TEST_F(HealthTest, StatusAndTasksChecks) {
  struct Case {
    const char* file;
    const char* text;
    bool passes;
  };
  const Case cases[] = {
      {"STATUS.md", "Changes, needs and next all in one line.", true},
      {"STATUS.md", "## What changed\n## Needs attention\n## Next steps\n", true},
      {"STATUS.md", "## What changed\n## Next steps\n", false},
      {"STATUS.md", "", false},
      {"TASKS.md", "## Todo\n", true},
      {"TASKS.md", "   ## Indented column\n", true},
      {"TASKS.md", "### Deep\n# Top\n##NoSpace\n", false},
  };
  for (const auto& c : cases) {
    const fs::path p = complete_project();
    write_file(p / c.file, c.text);
    const auto health = check_project_health(p);
    // Each file has one content check, so the file name settles which code a failing row expects.
    const std::string code =
        std::string(c.file) == "STATUS.md" ? "status_sections" : "tasks_columns";
    EXPECT_EQ(codes(health), c.passes ? std::vector<std::string>{} : std::vector<std::string>{code})
        << c.text;
    EXPECT_EQ(health.score, c.passes ? 100 : 91) << c.text;
    fs::remove_all(p);
  }
}

TEST_F(HealthTest, ScoresAndSkippedChecks) {
  // 8 of 12 checks: CLAUDE.md, AGENTS.md, the sections and the columns fail.
  fs::path p = complete_project("eight");
  fs::remove(p / "CLAUDE.md");
  fs::remove(p / "AGENTS.md");
  write_file(p / "STATUS.md", "nothing here");
  write_file(p / "TASKS.md", "no columns");
  // 800 / 12 is 66.67, and the fraction is dropped, not rounded.
  EXPECT_EQ(check_project_health(p).score, 66);

  // 7 of 9: no front matter, TASKS.md and STATUS.md missing (their content
  // checks are not made).
  p = complete_project("seven");
  write_file(p / "_project.md", "# plain");
  fs::remove(p / "TASKS.md");
  fs::remove(p / "STATUS.md");
  // The nine existence checks remain and two of them fail: 700 / 9 is 77.8, cut to 77.
  EXPECT_EQ(check_project_health(p).score, 77);

  // Files that are not UTF-8 are not judged and cost nothing.
  p = complete_project("bytes");
  // The three files still count as present, so only their content checks leave the total and the
  // score is 9 of 9.
  write_file(p / "STATUS.md", "\xff\xfe");
  write_file(p / "TASKS.md", "\xff");
  write_file(p / "_project.md", "---\nstatus: \xff\n---\n");
  const auto health = check_project_health(p);
  EXPECT_EQ(health.score, 100);
  EXPECT_TRUE(health.missing.empty());
}

// Of the added entries only notes.md and Readme.md are reported. README.md and index.md are
// allowed in exactly that spelling, and the hidden file, the ".MD" file and the folder named like
// a file are passed over.
TEST_F(HealthTest, LooseFilesAreInfoOnly) {
  const fs::path p = complete_project();
  write_file(p / "notes.md", "x");
  write_file(p / "Readme.md", "x");
  write_file(p / "readme.MD", "x");
  write_file(p / ".hidden.md", "x");
  write_file(p / "README.md", "x");
  write_file(p / "index.md", "x");
  fs::create_directories(p / "folder.md");
  auto health = check_project_health(p);
  // A directory is listed in no fixed order, so the issues are sorted before they are compared.
  // The labels compare by bytes, which puts "Readme.md" before "notes.md".
  std::sort(health.missing.begin(), health.missing.end(),
            [](const auto& a, const auto& b) { return a.label < b.label; });
  EXPECT_EQ(health, (ProjectHealth{true,
                                   100,
                                   {{"unexpected_file", "Luźny plik: Readme.md", "info", false},
                                    {"unexpected_file", "Luźny plik: notes.md", "info", false}}}));
}

// The JSON order differs from the order of the fields: "fixable" is last in the initializer but
// comes before "label" in the text. The whole string is compared, so a renamed or moved key fails.
TEST_F(HealthTest, JsonKeysInByteOrder) {
  const ProjectHealth health{false, 77, {{"missing_tasks", "Brak TASKS.md", "error", true}}};
  const auto value = json::to_value(health);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(json::dump_compact(*value),
            R"({"complete":false,"missing":[{"code":"missing_tasks","fixable":true,)"
            R"("label":"Brak TASKS.md","severity":"error"}],"score":77})");
  // The initializer fills changed, attention and next in that order, and the three letters show
  // that each list lands under its own key.
  const auto sections = json::to_value(StatusSections{{"c"}, {"a"}, {"n"}});
  ASSERT_TRUE(sections.ok());
  EXPECT_EQ(json::dump_compact(*sections), R"({"attention":["a"],"changed":["c"],"next":["n"]})");
}

// --- status sections ---------------------------------------------------------

TEST(StatusSectionsTest, SortsLinesUnderTheirHeadings) {
  // A heading containing known words opens a section, and any other "## " heading, such as "Other
  // notes", closes it, so "dropped" goes nowhere. List markers, a leading date and outer blanks
  // are taken off, but a checkbox stays. A lone "-" leaves nothing and is skipped. "##not a
  // heading" lacks the blank and is therefore kept as a line under the next steps. The later "What
  // changed" adds to the first list and does not replace it.
  const std::string text =
      "# Status\n"
      "intro line without a section\n"
      "## Co się zmieniło\n"
      "- 2025-01-31 kickoff\n"
      "* second\n"
      "  3. third  \r\n"
      "\n"
      "## Wymaga uwagi\n"
      "- [ ] review budget\n"
      "## Other notes\n"
      "- dropped\n"
      "## Następne kroki\n"
      "-\n"
      "##not a heading\n"
      "## Needs attention and next steps\n"
      "- both words: attention wins\n"
      "## What changed\n"
      "last\n";
  const auto sections = classify_status_sections(text);
  EXPECT_EQ(sections.changed, (std::vector<std::string>{"kickoff", "second", "third", "last"}));
  EXPECT_EQ(sections.attention,
            (std::vector<std::string>{"[ ] review budget", "both words: attention wins"}));
  EXPECT_EQ(sections.next, (std::vector<std::string>{"##not a heading"}));
  EXPECT_EQ(classify_status_sections(""), StatusSections{});
}

// --- unlinked documents ------------------------------------------------------

TEST_F(HealthTest, ProjectStructureOfTheSample) {
  const fs::path ws = test::copy_sample_workspace(dir());
  const fs::path alpha = ws / "alpha";
  // The caller parses the tasks and passes them in, so the links are those of the sample's own
  // TASKS.md.
  const auto columns = parse_tasks(read_file(alpha / "TASKS.md"));
  // plan.pdf has a Markdown twin (notes/Plan.md); report.md and loose.md are
  // linked by no task.
  EXPECT_EQ(project_structure(alpha, columns),
            (std::vector<std::string>{(alpha / "deliverables/report.md").string(),
                                      (alpha / "loose.md").string()}));
}

// Only brief.txt is left over. report.pdf has a Markdown twin in notes, linked.docx is matched by
// [[Linked]] despite the capital, and chart.png by its path without the extension. The hidden
// file, the unknown ".bin" type, the folder named like a PDF and TASKS.md are not reported.
TEST_F(HealthTest, ProjectStructureLinksTwinsAndFilters) {
  const fs::path p = dir() / "p";
  for (const char* rel : {"deliverables/report.pdf", "deliverables/chart.png",
                          "deliverables/linked.docx", "deliverables/.hidden.pdf",
                          "deliverables/data.bin", "notes/report.md", "TASKS.md", "brief.txt"}) {
    write_file(p / rel, "x");
  }
  fs::create_directories(p / "deliverables/folder.pdf");
  // This link leads back to the project folder, so a walk that followed it would meet deliverables
  // again and again.
  fs::create_directory_symlink("..", p / "deliverables/loop");
  const auto columns = parse_tasks("## Todo\n- [ ] see [[Linked]] and [[deliverables/chart]]\n");
  std::vector<std::string> unlinked;
  // The call runs under test::finishes, and the result comes out through the captured variable
  // once it has ended.
  ASSERT_TRUE(test::finishes([&] { unlinked = project_structure(p, columns); }));
  EXPECT_EQ(unlinked, (std::vector<std::string>{(p / "brief.txt").string()}));

  EXPECT_EQ(project_structure(dir() / "missing", {}), std::vector<std::string>{});
}

// The links lead from the project and from its notes folder to their parents. The check has to end
// in spite of them, and they must not change the score.
TEST_F(HealthTest, ChecksEndOnLinkLoops) {
  const fs::path p = complete_project();
  fs::create_directory_symlink("..", p / "loop");
  fs::create_directory_symlink("..", p / "notes/loop");
  ProjectHealth health;
  ASSERT_TRUE(test::finishes([&] { health = check_project_health(p); }));
  EXPECT_EQ(health.score, 100);
}

}  // namespace
}  // namespace mvl
