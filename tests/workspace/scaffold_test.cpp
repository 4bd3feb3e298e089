/*
 * Checks the texts of the built-in templates and how they become files in a project or a
 * workspace. Template tests work on text in memory, while the rest run the scaffolding calls in a
 * temporary folder and read back what landed on disk. The scaffolding tests share one rule: what
 * already exists is kept, what is absent is added, and a second run changes nothing. The one
 * existing file that may grow is STATUS.md, which can gain missing sections at its end.
 */
#include "workspace/scaffold.h"

#include "core/unicode.h"
#include "support/temp_env.h"
#include "workspace/convention.h"
#include "workspace/health.h"
#include "workspace/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using Created = std::vector<std::string>;

// Splits at LF and drops one CR before it, so the tests can compare content apart from line ends.
// A final line end adds no empty line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without LF runs to the end of the text. The position then moves one past the
    // size, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

// --- templates ---------------------------------------------------------------

struct TemplateCase {
  TemplateKind kind;
  const char* name;
  // Counted as lines_of counts, without an empty line after the last line end. A template that
  // gains or loses a line needs its number changed here.
  std::size_t lines;
  // Compared both ways: true demands the marker and version lines near the top, false demands that
  // they are absent.
  bool managed;
};

const TemplateCase kTemplates[] = {
    {TemplateKind::ProjectFile, "_project.md", 24, false},
    {TemplateKind::TasksFile, "TASKS.md", 14, false},
    {TemplateKind::StatusFile, "STATUS.md", 14, false},
    {TemplateKind::ContextFile, "context.md", 27, false},
    {TemplateKind::JournalFile, "journal.md", 13, false},
    {TemplateKind::ClaudeInstructions, "CLAUDE.md", 45, true},
    {TemplateKind::CodexInstructions, "AGENTS.md", 26, true},
    {TemplateKind::MethodSkill, "method SKILL.md", 37, true},
    {TemplateKind::KnowledgeSkill, "knowledge SKILL.md", 83, true},
};

TEST(Templates, CrLfUtf8LineCountsAndMarkers) {
  for (const auto& c : kTemplates) {
    SCOPED_TRACE(c.name);
    const std::string text = template_text(c.kind);
    EXPECT_TRUE(unicode::is_valid_utf8(text));
    // Must stop the test on failure: with fewer than two bytes, size() - 2 would wrap around and
    // substr would throw.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Both directions are needed. The first check finds an LF without a CR before it, the second a
    // CR without an LF after it, and either alone would let the other case pass.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
      }
      if (text[i] == '\r') {
        ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
      }
    }
    const auto lines = lines_of(text);
    EXPECT_EQ(lines.size(), c.lines);

    // Takes eight lines without a length check, so a template must have at least that many; the
    // shortest in the table has 13.
    const std::vector<std::string> head(lines.begin(), lines.begin() + 8);
    // Compares whole lines, so a sentence that merely mentions the marker does not count as one.
    const bool marker =
        std::find(head.begin(), head.end(), "mervoline_managed: true") != head.end();
    const bool version = std::find(head.begin(), head.end(), "mervoline_version: 10") != head.end();
    EXPECT_EQ(marker, c.managed);
    EXPECT_EQ(version, c.managed);
    if (c.managed) {
      // The marker must also read as front matter: the index skips such files.
      const auto fm = parse_front_matter(text);
      ASSERT_TRUE(fm.has_value());
      EXPECT_EQ(fm->scalars.at("mervoline_managed"), "true");
    }
  }
}

TEST(Templates, ProjectTemplateIsExact) {
  // Placeholders are still unfilled at this stage, and the keys without a value keep the space
  // after their colon. The list has 24 entries, the count given for this template in the table
  // above.
  const std::vector<std::string> expected = {
      "---",
      "title: {{PROJECT}}",
      "status: planning",
      "type: project",
      "sharing: private",
      "owner: ",
      "deadline: ",
      "modified: ",
      "---",
      "",
      "# {{PROJECT}}",
      "",
      "## Brief",
      "2\u20134 sentences: what and why, for whom, and what success looks like.",
      "",
      "## Goals",
      "- Goal 1",
      "- Goal 2",
      "",
      "## Scope",
      "- ...",
      "",
      "## Out of scope",
      "- ..."};
  EXPECT_EQ(lines_of(template_text(TemplateKind::ProjectFile)), expected);

  // Indexes start at zero. Later tests look for the filled-in headings at the same positions, so
  // moving a line in a template breaks them as well.
  const auto tasks = lines_of(template_text(TemplateKind::TasksFile));
  EXPECT_EQ(tasks[2], "modified: ");
  EXPECT_EQ(tasks[5], "# Tasks \u2014 {{PROJECT}}");
  const auto context = lines_of(template_text(TemplateKind::ContextFile));
  EXPECT_EQ(context[10], "<!-- last_updated:  -->");
  EXPECT_EQ(context[5], "# Context \u2014 {{WORKSPACE}}");
  EXPECT_EQ(lines_of(template_text(TemplateKind::JournalFile)).back(), "-->");
}

TEST(Templates, AgentFilesTeachTheIndexTools) {
  const std::string search = "mvl-search --project . \"<keywords>\" --k 8";
  const std::string claude = template_text(TemplateKind::ClaudeInstructions);
  const std::string agents = template_text(TemplateKind::CodexInstructions);
  const std::string method = template_text(TemplateKind::MethodSkill);
  const std::string knowledge = template_text(TemplateKind::KnowledgeSkill);

  // The list holds pointers so that the long texts are not copied. The method skill is left out,
  // as it is not expected to name these commands.
  for (const std::string* text : {&claude, &agents, &knowledge}) {
    EXPECT_NE(text->find(search), std::string::npos);
    EXPECT_NE(text->find("mvl-index --project ."), std::string::npos);
  }
  for (const char* option : {"--mode keyword|semantic|hybrid", "--scope", "--type", "--state",
                             "--include-archived", "--json", "mvl-graph --project . <rel_path>"})
    EXPECT_NE(knowledge.find(option), std::string::npos) << option;
  // The same Polish rule has to stand word for word in both instruction files.
  EXPECT_NE(claude.find("**Tworząc lub edytując deliverable:**"), std::string::npos);
  EXPECT_NE(agents.find("**Tworząc lub edytując deliverable:**"), std::string::npos);
  EXPECT_EQ(lines_of(claude)[4], "# CLAUDE.md \u2014 {{WORKSPACE}}");
  EXPECT_EQ(lines_of(agents)[4], "# AGENTS.md \u2014 {{WORKSPACE}}");
  EXPECT_EQ(lines_of(agents).back(), "Read `CLAUDE.md` and `context.md` before beginning work.");
  // Searching backwards from position 0 can match at the very start and nowhere else, so a result
  // of 0 means "starts with".
  EXPECT_EQ(lines_of(knowledge).back().rfind("`index.md`", 0), 0u);

  // Skills open with the front matter Claude Code reads.
  const auto method_fm = parse_front_matter(method);
  const auto knowledge_fm = parse_front_matter(knowledge);
  // Both must have parsed before the lookups below: reading an empty optional is undefined, and
  // at() throws on a missing key.
  ASSERT_TRUE(method_fm && knowledge_fm);
  EXPECT_EQ(method_fm->scalars.at("name"), "mervoline-method");
  EXPECT_EQ(knowledge_fm->scalars.at("name"), "mervoline-knowledge");
  // The description must be one quoted value on a single line, so the line ends with a quote as
  // well.
  EXPECT_EQ(lines_of(method)[2].rfind("description: \"", 0), 0u);
  EXPECT_EQ(lines_of(method)[2].back(), '"');
  EXPECT_EQ(lines_of(knowledge)[2].back(), '"');
  EXPECT_EQ(lines_of(method)[6], "# Mervoline Method Agent");
  EXPECT_EQ(lines_of(knowledge)[6], "# Mervoline Knowledge (local, free RAG)");
}

TEST(Templates, PlaceholderOrder) {
  // The project name goes into both placeholders, since a project has no separate workspace name
  // to show.
  EXPECT_EQ(fill_project_placeholders("{{PROJECT}}/{{WORKSPACE}}/{{PROJECT}}", "P"), "P/P/P");
  EXPECT_EQ(replace_placeholder("a{{X}}b", "", "z"), "a{{X}}b");
  // Takes the last name of the path, ignoring a trailing slash or ".". When there is none, as for
  // the root or a path ending in "..", the second argument is used instead.
  EXPECT_EQ(placeholder_name("/ws/Alpha/", "F"), "Alpha");
  EXPECT_EQ(placeholder_name("/ws/Alpha/.", "F"), "Alpha");
  EXPECT_EQ(placeholder_name("/", "F"), "F");
  EXPECT_EQ(placeholder_name("", "F"), "F");
  EXPECT_EQ(placeholder_name("a/..", "F"), "F");
}

// --- names -------------------------------------------------------------------

TEST(CleanFolderName, Cases) {
  // Letters of any alphabet shown here, digits, spaces, "_" and "-" stay, other characters go, and
  // the ends are trimmed: "  Plan: Q3/2025! " loses ":", "/" and "!" and becomes "Plan Q32025".
  // Because dots and slashes go too, "../.." has nothing left and gives no name, so it cannot lead
  // out of the workspace.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  Plan: Q3/2025! ", "Plan Q32025"},
      {"!!!", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"../..", std::nullopt},
      {"Projekt: Ala/2", "Projekt Ala2"},
      {"Zażółć gęślą_jaźń-2", "Zażółć gęślą_jaźń-2"},
      {"a\\b", "ab"},
      {"\tx y\n", "x y"},
  };
  for (const auto& [typed, expected] : cases)
    EXPECT_EQ(clean_folder_name(typed), expected) << typed;
}

// --- projects ----------------------------------------------------------------

class ScaffoldTest : public test::TempDirTest {};

TEST_F(ScaffoldTest, CreateProjectLaysDownTheStandardStructure) {
  fs::create_directories(workspace());
  auto created = create_project(workspace(), "  Plan: Q3/2025! ");
  ASSERT_TRUE(created.ok()) << created.error();
  const fs::path project = workspace() / "Plan Q32025";
  // The result is the path of the folder made from the cleaned name, not from the name as typed.
  EXPECT_EQ(*created, project.native());

  for (const char* file : {"_project.md", "TASKS.md", "STATUS.md", "CLAUDE.md", "AGENTS.md",
                           ".claude/skills/mervoline-method/SKILL.md",
                           ".claude/skills/mervoline-knowledge/SKILL.md", ".claude/settings.json"})
    EXPECT_TRUE(fs::is_regular_file(project / file)) << file;
  for (const char* folder : {"deliverables", "sources", "notes", "inbox"})
    EXPECT_TRUE(fs::is_directory(project / folder)) << folder;

  // Title and heading are read at the positions fixed by the template test, and both carry the
  // cleaned name.
  const auto project_lines = lines_of(read_file(project / "_project.md"));
  EXPECT_EQ(project_lines[1], "title: Plan Q32025");
  EXPECT_EQ(project_lines[10], "# Plan Q32025");
  EXPECT_EQ(lines_of(read_file(project / "TASKS.md"))[5], "# Tasks \u2014 Plan Q32025");
  // A project's instruction files carry the project's name where the
  // template says "{{WORKSPACE}}".
  EXPECT_EQ(lines_of(read_file(project / "CLAUDE.md"))[4], "# CLAUDE.md \u2014 Plan Q32025");
  EXPECT_EQ(lines_of(read_file(project / "AGENTS.md"))[4], "# AGENTS.md \u2014 Plan Q32025");
  // The skill is written byte for byte, with its CR LF line ends and without any name filled in.
  EXPECT_EQ(read_file(project / ".claude/skills/mervoline-method/SKILL.md"),
            template_text(TemplateKind::MethodSkill));
  // No opening braces left means that no placeholder was missed.
  EXPECT_EQ(read_file(project / "STATUS.md").find("{{"), std::string::npos);
}

// Ties the scaffolding to the health check. Whatever the check counts as required must be laid
// down both by creating a project and by repairing an empty folder, so a new requirement in one
// has to reach the others.
TEST_F(ScaffoldTest, NewAndRepairedProjectsAreHealthy) {
  fs::create_directories(workspace());
  auto created = create_project(workspace(), "  Plan: Q3/2025! ");
  ASSERT_TRUE(created.ok()) << created.error();
  const ProjectHealth fresh = check_project_health(*created);
  EXPECT_TRUE(fresh.missing.empty());
  EXPECT_TRUE(fresh.complete);
  EXPECT_EQ(fresh.score, 100);

  const fs::path empty = workspace() / "Empty";
  fs::create_directories(empty);
  ASSERT_TRUE(fix_project_structure(empty).ok());
  const ProjectHealth repaired = check_project_health(empty);
  EXPECT_TRUE(repaired.missing.empty());
  EXPECT_EQ(repaired.score, 100);
}

TEST_F(ScaffoldTest, CreateProjectRefusesAnEmptyName) {
  // The workspace must exist before the call, because is_empty at the end throws on a missing
  // folder.
  fs::create_directories(workspace());
  auto created = create_project(workspace(), "!!!");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "Pusta nazwa projektu");
  // The name is refused before anything is written, so no half-made project stays behind.
  EXPECT_TRUE(fs::is_empty(workspace()));
}

TEST_F(ScaffoldTest, CreateProjectOverAnExistingFolderOnlyAddsWhatIsMissing) {
  const fs::path project = workspace() / "Alpha";
  // These texts differ from the templates, so an overwrite would show when they are read back.
  write_file(project / "TASKS.md", "my board\n");
  write_file(project / "CLAUDE.md", "my instructions\n");
  write_file(project / ".claude/settings.json", "{\"permissions\":{\"allow\":[\"Bash(ls:*)\"]}}");
  fs::create_directories(project / "STATUS.md");  // whatever is there counts as present

  auto created = create_project(workspace(), "Alpha");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(read_file(project / "TASKS.md"), "my board\n");
  EXPECT_EQ(read_file(project / "CLAUDE.md"), "my instructions\n");
  // The settings are neither replaced nor merged with the standard ones.
  EXPECT_EQ(read_file(project / ".claude/settings.json"),
            "{\"permissions\":{\"allow\":[\"Bash(ls:*)\"]}}");
  EXPECT_TRUE(fs::is_directory(project / "STATUS.md"));
  // Files kept from before do not stop the run: the absent ones are still added beside them.
  EXPECT_TRUE(fs::is_regular_file(project / "_project.md"));
  EXPECT_TRUE(fs::is_regular_file(project / "AGENTS.md"));

  // Repeating it changes nothing.
  const std::string before = read_file(project / "_project.md");
  ASSERT_TRUE(create_project(workspace(), "Alpha").ok());
  EXPECT_EQ(read_file(project / "_project.md"), before);
}

TEST_F(ScaffoldTest, CreateProjectReportsTheFirstFailure) {
  // A regular file holds the path the project folder needs, so the folder cannot be made.
  write_file(workspace() / "Alpha", "a file where the folder should go");
  auto created = create_project(workspace(), "Alpha");
  ASSERT_FALSE(created.ok());
  // Checks just the part of the message that leads up to the system's error number, not the
  // wording before it.
  EXPECT_NE(created.error().find("(os error"), std::string::npos) << created.error();
}

TEST_F(ScaffoldTest, WriteIfAbsentWritesOnlyNewFilesAndListsThem) {
  // One list is shared by all the calls below, so its size counts what the whole test has written.
  Created created;
  const fs::path file = dir() / "a/b/c.md";
  ASSERT_TRUE(write_if_absent(dir(), file, "one", created).ok());
  // Finding the file in place is a success, not an error, but it adds no second entry to the list.
  ASSERT_TRUE(write_if_absent(dir(), file, "two", created).ok());
  EXPECT_EQ(read_file(file), "one");
  EXPECT_EQ(created, Created{file.native()});

  // A dangling link is an entry too: nothing is written through it.
  fs::create_symlink(dir() / "nowhere.md", dir() / "link.md");
  ASSERT_TRUE(write_if_absent(dir(), dir() / "link.md", "x", created).ok());
  // Had the write followed the link, its target would now exist.
  EXPECT_FALSE(fs::exists(dir() / "nowhere.md"));
  EXPECT_EQ(created.size(), 1u);

  // A parent that is a file is an I/O error, and nothing is listed.
  write_file(dir() / "plain", "");
  // "plain" is a regular file, so no folder can be made under that name to hold x.md.
  EXPECT_FALSE(write_if_absent(dir(), dir() / "plain/x.md", "x", created).ok());
  EXPECT_EQ(created.size(), 1u);
}

TEST_F(ScaffoldTest, FixProjectStructureFillsAnEmptyFolderOnce) {
  const fs::path project = workspace() / "Beta";
  fs::create_directories(project);
  auto fixed = fix_project_structure(project);
  ASSERT_TRUE(fixed.ok()) << fixed.error();
  // The report holds bare file names in a fixed order, unlike write_if_absent, which lists full
  // paths. The four folders are made too but do not appear in it.
  EXPECT_EQ(*fixed, (Created{"_project.md", "TASKS.md", "STATUS.md", "CLAUDE.md", "AGENTS.md",
                             "SKILL.md"}));
  for (const char* folder : {"deliverables", "sources", "notes", "inbox"})
    EXPECT_TRUE(fs::is_directory(project / folder)) << folder;
  EXPECT_TRUE(fs::is_regular_file(project / ".claude/skills/mervoline-knowledge/SKILL.md"));
  // The name comes from the folder itself, as this call gets a path and no title.
  EXPECT_EQ(lines_of(read_file(project / "_project.md"))[1], "title: Beta");
  EXPECT_EQ(lines_of(read_file(project / "CLAUDE.md"))[4], "# CLAUDE.md \u2014 Beta");

  // A slash at the end must not change the result. With everything in place the second report is
  // empty.
  auto again = fix_project_structure(project.native() + "/");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST_F(ScaffoldTest, FixProjectStructureCompletesStatusSections) {
  struct Case {
    const char* status;
    const char* appended;  // nullptr: nothing
  };
  // A section counts as present when a fitting word occurs anywhere, in Polish or English and in
  // any case; a heading is not required. In the first case "Zmieniono", "Uwagi" and "Kroki" cover
  // all three sections. In the last, "CHANGES NEEDED" covers two, so "Next steps" alone is
  // appended. Missing sections are added in the order changed, attention, next steps.
  const Case cases[] = {
      {"# S\nZmieniono plan.\nUwagi: brak.\nKroki dalej.\n", nullptr},
      {"# S\n\n## Next steps\n", "\n## What changed\n\n## Needs attention\n"},
      {"# S\n", "\n## What changed\n\n## Needs attention\n\n## Next steps\n"},
      {"# S\nCHANGES NEEDED\n", "\n## Next steps\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const fs::path project = dir() / "p";
    // Each case starts from an empty folder, so files laid down for the one before cannot alter
    // the report.
    fs::remove_all(project);
    write_file(project / "STATUS.md", c.status);
    auto fixed = fix_project_structure(project);
    ASSERT_TRUE(fixed.ok()) << fixed.error();
    const bool listed =
        std::find(fixed->begin(), fixed->end(), "STATUS.md (sections)") != fixed->end();
    EXPECT_EQ(listed, c.appended != nullptr);
    // The old text must stand unchanged at the front, with the new sections after it.
    EXPECT_EQ(read_file(project / "STATUS.md"),
              std::string(c.status) + (c.appended ? c.appended : ""));
    // The plain name would mean that the file was created. Here it was there already, so just the
    // "(sections)" entry may appear.
    EXPECT_EQ(std::find(fixed->begin(), fixed->end(), "STATUS.md"), fixed->end());
  }

  // A STATUS.md that is not UTF-8 text is left alone.
  const fs::path project = dir() / "q";
  // The bytes FF and FE cannot occur in UTF-8. The call still succeeds and goes on with the rest
  // of the project.
  write_file(project / "STATUS.md", "\xff\xfe");
  auto fixed = fix_project_structure(project);
  ASSERT_TRUE(fixed.ok()) << fixed.error();
  EXPECT_EQ(read_file(project / "STATUS.md"), "\xff\xfe");
}

// --- workspace ---------------------------------------------------------------

TEST_F(ScaffoldTest, ScaffoldWorkspaceFilesFollowsTheTools) {
  const fs::path ws = workspace();
  fs::create_directories(ws);
  auto created = scaffold_workspace_files(ws, {"claude"});
  ASSERT_TRUE(created.ok()) << created.error();
  // Lists full paths in the order written. The two folders checked below are made as well but are
  // not listed.
  EXPECT_EQ(*created, (Created{(ws / "context.md").native(), (ws / "journal.md").native(),
                               (ws / "CLAUDE.md").native(),
                               (ws / ".claude/skills/mervoline-method/SKILL.md").native()}));
  EXPECT_TRUE(fs::is_directory(ws / "scratchpad"));
  EXPECT_TRUE(fs::is_directory(ws / "decisions"));
  // AGENTS.md belongs to the "codex" tool, which was not asked for, and the knowledge skill is not
  // laid down at workspace level.
  EXPECT_FALSE(fs::exists(ws / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(ws / ".claude/skills/mervoline-knowledge"));
  // The heading takes the last name of the workspace path, which is "workspace" in this fixture.
  EXPECT_EQ(lines_of(read_file(ws / "context.md"))[5], "# Context \u2014 workspace");
  EXPECT_EQ(lines_of(read_file(ws / "journal.md"))[0], "# Journal \u2014 workspace");
  EXPECT_EQ(lines_of(read_file(ws / "CLAUDE.md"))[4], "# CLAUDE.md \u2014 workspace");

  // Tool names are compared exactly; existing files are never listed again.
  auto more = scaffold_workspace_files(ws, {"Codex", "claude"});
  ASSERT_TRUE(more.ok());
  EXPECT_TRUE(more->empty());
  auto codex = scaffold_workspace_files(ws, {"codex"});
  ASSERT_TRUE(codex.ok());
  // The shared files are there from the first call, so adding a tool reports just that tool's own
  // file.
  EXPECT_EQ(*codex, Created{(ws / "AGENTS.md").native()});
}

// --- card files --------------------------------------------------------------

TEST_F(ScaffoldTest, CountCardFiles) {
  const fs::path folder = dir() / "cards";
  // Two of these names count. The others fail on one point each: a leading underscore, a leading
  // dot, an upper-case extension, another extension.
  for (const char* name : {"a.md", "B.md", "_index.md", ".hidden.md", "note.MD", "plain.txt"})
    write_file(folder / name, "x");
  // The kind of entry is judged through links: alias.md leads to a regular file and counts,
  // dangling.md leads nowhere, and x.md is a folder.
  fs::create_directories(folder / "x.md");
  fs::create_symlink(folder / "a.md", folder / "alias.md");
  fs::create_symlink(folder / "gone.md", folder / "dangling.md");
  EXPECT_EQ(count_card_files(folder), 3u);  // a.md, B.md, alias.md
  // A missing folder counts as zero rather than as an error.
  EXPECT_EQ(count_card_files(dir() / "missing"), 0u);
}

}  // namespace
}  // namespace mvl
