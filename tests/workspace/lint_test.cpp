/*
 * Checks the walk that reads the Markdown files of a workspace and fills a WorkspaceAnalysis with
 * files, projects and findings. The front matter of a document decides its record and whether it
 * gets a finding, while a `_project.md` with front matter becomes a project record instead.
 * Further tests fix which folders are entered, how links and unreadable folders are treated, and
 * the JSON form of the result. Results are sorted by path before lists are compared, because a
 * directory walk has no fixed order.
 */
#include "workspace/lint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"
#include "support/unprivileged.h"
#include "workspace/tasks.h"
#include "workspace_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Takes a copy, so the analysis keeps its own order. std::sort is not stable, so items with equal
// paths could come out in either order; the lists compared here hold each path once.
template <typename T>
std::vector<T> sorted_by_path(std::vector<T> items) {
  std::sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.path < b.path; });
  return items;
}

// Works for files and findings alike, since it needs nothing but a path member. Duplicates are
// kept, so a file visited twice would show up.
std::vector<std::string> paths_of(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  std::sort(out.begin(), out.end());
  return out;
}

class LintTest : public test::TempDirTest {
 protected:
  std::string p(const fs::path& ws, const char* rel) const { return (ws / rel).string(); }

  // The one finding of a workspace holding only notes/a.md with `content`.
  std::optional<LintIssue> finding_of(const std::string& content) {
    const fs::path ws = dir() / "single";
    // The folder is reused by every case in a loop, so the previous one is cleared first.
    fs::remove_all(ws);
    write_file(ws / "notes/a.md", content);
    WorkspaceAnalysis analysis;
    lint_workspace(ws, analysis);
    // EXPECT is required here: the ASSERT macros return without a value, which does not compile in
    // a function that returns one.
    EXPECT_EQ(analysis.files.size(), 1u) << content;
    EXPECT_LE(analysis.lint.size(), 1u) << content;
    if (analysis.lint.empty()) return std::nullopt;
    return analysis.lint.front();
  }
};

TEST_F(LintTest, SampleWorkspace) {
  const fs::path ws = test::copy_sample_workspace(dir());
  WorkspaceAnalysis analysis;
  lint_workspace(ws, analysis);

  // Hidden folders, `_archive` and the archived project are left out;
  // `decisions` and folders without a project are walked.
  EXPECT_EQ(
      paths_of(analysis.files),
      (std::vector<std::string>{
          p(ws, "Beta/sources/s.md"), p(ws, "Gamma/g.md"), p(ws, "Gamma/journal.md"),
          p(ws, "alpha/AGENTS.md"), p(ws, "alpha/CLAUDE.md"), p(ws, "alpha/README.md"),
          p(ws, "alpha/STATUS.md"), p(ws, "alpha/TASKS.md"), p(ws, "alpha/deliverables/report.md"),
          p(ws, "alpha/index.md"), p(ws, "alpha/loose.md"), p(ws, "alpha/notes/Plan.md"),
          p(ws, "alpha/notes/meeting.md"), p(ws, "decisions/d.md")}));

  // Upper-case letters sort before lower-case ones by byte value, so Beta precedes alpha. The
  // status keeps the spelling of the file, as "On-Hold" shows.
  EXPECT_EQ(sorted_by_path(analysis.projects),
            (std::vector<ProjectSummary>{{p(ws, "Beta/_project.md"), "Beta", "On-Hold"},
                                         {p(ws, "alpha/_project.md"), "Alpha", "active"}}));

  EXPECT_EQ(sorted_by_path(analysis.lint),
            (std::vector<LintIssue>{{p(ws, "Beta/sources/s.md"), "info", "stale_file",
                                     "Plik oznaczony jako `stale` — do odświeżenia."},
                                    {p(ws, "alpha/loose.md"), "warning", "invalid_file_status",
                                     "Nieznany status pliku: `wip`."},
                                    {p(ws, "decisions/d.md"), "info", "missing_status",
                                     "Plik bez pola `status` w frontmatter."}}));

  // Looked up by name because its position in the list depends on the order of the walk.
  const auto plan = std::find_if(analysis.files.begin(), analysis.files.end(),
                                 [&](const auto& f) { return f.name == "Plan.md"; });
  ASSERT_NE(plan, analysis.files.end());
  // The fields after the name are status, type, title and tags. A field the front matter lacks
  // stays nullopt rather than becoming empty text.
  EXPECT_EQ(*plan, (WorkspaceFile{p(ws, "alpha/notes/Plan.md"),
                                  "Plan.md",
                                  "review",
                                  std::nullopt,
                                  std::nullopt,
                                  {"plan", "q1"}}));
  const auto meeting = std::find_if(analysis.files.begin(), analysis.files.end(),
                                    [&](const auto& f) { return f.name == "meeting.md"; });
  ASSERT_NE(meeting, analysis.files.end());
  // A document with nothing to record is still listed, with its path and name only.
  EXPECT_EQ(*meeting, (WorkspaceFile{p(ws, "alpha/notes/meeting.md"),
                                     "meeting.md",
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     {}}));
}

TEST_F(LintTest, DocumentFindings) {
  struct Case {
    const char* content;
    const char* code;  // nullptr: no finding
    const char* message;
  };
  // Status values are compared without regard to case or surrounding spaces, so "Draft" and "
  // Review " pass, but the message repeats the spelling found: "Paused" stays "Paused". A missing
  // status is excused for journals and templates, in any case, and for `mervoline_managed: true`,
  // where "True" does not count. A file without front matter gets no finding.
  const Case cases[] = {
      {"---\nstatus: Draft\n---\n", nullptr, nullptr},
      {"---\nstatus:  Review \n---\n", nullptr, nullptr},
      {"---\nstatus: archived\n---\n", nullptr, nullptr},
      {"---\nstatus: wip\n---\n", "invalid_file_status", "Nieznany status pliku: `wip`."},
      {"---\nstatus: Paused\n---\n", "invalid_file_status", "Nieznany status pliku: `Paused`."},
      {"---\nstatus: STALE\n---\n", "stale_file", "Plik oznaczony jako `stale` — do odświeżenia."},
      {"---\ntype: Journal\n---\n", nullptr, nullptr},
      {"---\ntype: template\n---\n", nullptr, nullptr},
      {"---\ntype: note\n---\n", "missing_status", "Plik bez pola `status` w frontmatter."},
      {"---\ntitle: x\n---\n", "missing_status", "Plik bez pola `status` w frontmatter."},
      {"---\nmervoline_managed: true\n---\n", nullptr, nullptr},
      {"---\nmervoline_managed: True\n---\n", "missing_status",
       "Plik bez pola `status` w frontmatter."},
      // The parser stores nothing for an empty value.
      {"---\nstatus:\n---\n", "missing_status", "Plik bez pola `status` w frontmatter."},
      {"no front matter at all\n", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto found = finding_of(c.content);
    if (c.code == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.content;
      // There is no finding to look at, and reading through the empty optional below would be
      // undefined.
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.content;
    EXPECT_EQ(found->code, c.code) << c.content;
    EXPECT_EQ(found->message, c.message) << c.content;
    // Only an unknown status is a warning; a stale file and a missing status are both
    // informational.
    EXPECT_EQ(found->severity, std::string(c.code) == "invalid_file_status" ? "warning" : "info");
    EXPECT_EQ(found->path, (dir() / "single/notes/a.md").string());
  }
}

TEST_F(LintTest, ProjectFindingsAndRecords) {
  const fs::path ws = workspace();
  // "paused" is no project status, so this gives a warning, yet the project is still recorded with
  // that status.
  write_file(ws / "paused/_project.md", "---\nstatus: paused\ntitle: P\n---\n");
  write_file(ws / "bare/_project.md", "---\ntitle: Bare\n---\n");
  // Project statuses ignore case too: this one gives no finding.
  write_file(ws / "hold/_project.md", "---\nstatus: On-Hold\n---\n");
  write_file(ws / "plain/_project.md", "# no front matter\n");
  // A project may lie deeper than the first level; the folder "p" above it needs no `_project.md`.
  write_file(ws / "p/sub/_project.md", "---\nstatus: active\n---\n");
  WorkspaceAnalysis analysis;
  lint_workspace(ws, analysis);

  EXPECT_EQ(
      sorted_by_path(analysis.lint),
      (std::vector<LintIssue>{{(ws / "bare/_project.md").string(), "info", "missing_project_status",
                               "`_project.md` bez pola `status`."},
                              {(ws / "paused/_project.md").string(), "warning",
                               "invalid_project_status", "Nieznany status projektu: `paused`."}}));
  // The record keeps what the file says and the finding judges it. A missing title or status is
  // nullopt, so "bare" has no status and "hold" no title.
  EXPECT_EQ(
      sorted_by_path(analysis.projects),
      (std::vector<ProjectSummary>{{(ws / "bare/_project.md").string(), "Bare", std::nullopt},
                                   {(ws / "hold/_project.md").string(), std::nullopt, "On-Hold"},
                                   {(ws / "p/sub/_project.md").string(), std::nullopt, "active"},
                                   {(ws / "paused/_project.md").string(), "P", "paused"}}));
  // A `_project.md` without front matter is a plain file.
  ASSERT_EQ(analysis.files.size(), 1u);
  EXPECT_EQ(analysis.files[0].path, (ws / "plain/_project.md").string());
}

TEST_F(LintTest, WhatTheWalkEntersAndSkips) {
  const fs::path ws = workspace();
  // Nearly every file below carries this unknown status, so any file the walk reads shows up as a
  // finding, and a missing finding means that it was skipped.
  const std::string wip = "---\nstatus: wip\n---\n";
  // The status of this file shuts out the whole folder below it, nested folders included.
  write_file(ws / "old/_project.md", "---\nstatus: archived\n---\n");
  write_file(ws / "old/deep/x.md", wip);
  write_file(ws / "odd/_project.md", "---\nstatus: Archived\n---\n");  // walked: case-sensitive
  write_file(ws / "odd/x.md", wip);
  write_file(ws / "node_modules/pkg/x.md", wip);
  write_file(ws / "_archive/x.md", wip);
  write_file(ws / ".obsidian/x.md", wip);
  write_file(ws / ".x.md", wip);
  // The ".md" ending is matched with its case, so this file is not taken as Markdown.
  write_file(ws / "README.MD", wip);
  write_file(ws / "Notes.md/x.md", wip);  // a folder with a Markdown name
  write_file(ws / "scratchpad/x.md", wip);
  write_file(ws / "tags/list.md", "---\nstatus: new\ntags:\n  - a\n  - b\n---\n");
  // Tags are read from a list only. A single value on the line is dropped and leaves the tags
  // empty.
  write_file(ws / "tags/plain.md", "---\nstatus: new\ntags: a\n---\n");
  write_file(ws / std::string("bad\xff.md"), wip);  // not valid UTF-8

  WorkspaceAnalysis analysis;
  lint_workspace(ws, analysis);
  // Neither file under "tags" appears, which shows that "new" is a known status.
  EXPECT_EQ(paths_of(analysis.lint),
            (std::vector<std::string>{(ws / "Notes.md/x.md").string(), (ws / "odd/x.md").string(),
                                      (ws / "scratchpad/x.md").string()}));
  for (const auto& file : analysis.files) {
    if (file.name == "list.md") {
      EXPECT_EQ(file.tags, (std::vector<std::string>{"a", "b"}));
    }
    if (file.name == "plain.md") {
      EXPECT_TRUE(file.tags.empty());
    }
  }

  // The archived project walked as the root itself.
  WorkspaceAnalysis inside;
  // The check for archived projects applies to folders met on the way, not to the folder where the
  // walk starts. Its project is recorded and its files are read as usual.
  lint_workspace(ws / "old", inside);
  EXPECT_EQ(inside.projects.size(), 1u);
  EXPECT_EQ(paths_of(inside.lint), (std::vector<std::string>{(ws / "old/deep/x.md").string()}));

  WorkspaceAnalysis none;
  // A missing folder is no error: the analysis stays as it was constructed.
  lint_workspace(ws / "missing", none);
  EXPECT_EQ(none, WorkspaceAnalysis{});
}

TEST_F(LintTest, LinksToFoldersAreNotFollowedLinksToFilesAreRead) {
  const fs::path ws = test::copy_sample_workspace(dir());
  WorkspaceAnalysis before;
  lint_workspace(ws, before);

  // The target is relative to the folder holding the link, so alpha/loop leads back to the
  // workspace root. A walk that followed it would descend through alpha again and again.
  fs::create_directory_symlink("..", ws / "alpha/loop");
  // This link makes no loop, but following it would list the files of Beta a second time under
  // Gamma.
  fs::create_directory_symlink(ws / "Beta", ws / "Gamma/beta-link");
  WorkspaceAnalysis after;
  // Run through test::finishes, since the failure to expect here is a walk that does not end.
  ASSERT_TRUE(test::finishes([&] { lint_workspace(ws, after); }));
  EXPECT_EQ(sorted_by_path(after.files), sorted_by_path(before.files));
  EXPECT_EQ(sorted_by_path(after.lint), sorted_by_path(before.lint));

  std::vector<ProjectTasks> tasks;
  // The task collector walks the same tree and has to cope with the same loop.
  ASSERT_TRUE(test::finishes([&] { collect_all_tasks(ws, tasks); }));

  // Resolved from Gamma, the link reaches alpha/loose.md, whose status "wip" is unknown. The file
  // is read once under each path, which adds exactly one finding, filed under the path of the
  // link.
  fs::create_symlink("../alpha/loose.md", ws / "Gamma/alias.md");
  WorkspaceAnalysis with_file_link;
  lint_workspace(ws, with_file_link);
  EXPECT_EQ(with_file_link.lint.size(), before.lint.size() + 1);
  EXPECT_TRUE(std::any_of(with_file_link.lint.begin(), with_file_link.lint.end(),
                          [&](const auto& i) { return i.path == p(ws, "Gamma/alias.md"); }));
}

TEST_F(LintTest, UnreadableFolderIsLeftOut) {
  const fs::path ws = workspace();
  write_file(ws / "open/a.md", "---\nstatus: wip\n---\n");
  write_file(ws / "shut/b.md", "---\nstatus: wip\n---\n");
  // Permission bits do not stop the root user, so the check only means something when it runs
  // without those rights.
  test::run_unprivileged(ws, [&] {
    ASSERT_TRUE(test::make_unlistable(ws / "shut"));
    WorkspaceAnalysis analysis;
    lint_workspace(ws, analysis);
    // Listing is allowed again before the result is checked, so a failed check cannot leave a
    // locked folder behind.
    test::restore_listable(ws / "shut");
    // The walk goes on past the locked folder and still reports its readable neighbour.
    EXPECT_EQ(paths_of(analysis.lint), (std::vector<std::string>{(ws / "open/a.md").string()}));
  });
}

TEST_F(LintTest, JsonKeysInByteOrder) {
  WorkspaceAnalysis analysis;
  analysis.files.push_back({"/w/a.md", "a.md", std::nullopt, "note", "A", {"t"}});
  // Here the title comes before the status, so nullopt is the title.
  analysis.projects.push_back({"/w/p/_project.md", std::nullopt, "active"});
  analysis.lint.push_back({"/w/a.md", "info", "missing_status", "m"});
  const auto value = json::to_value(analysis);
  ASSERT_TRUE(value.ok());
  // Keys are sorted by byte at every level and not written in field order, so "file_type" leads
  // although it is the fourth field. Empty optionals appear as null and are not left out.
  EXPECT_EQ(json::dump_compact(*value),
            R"({"files":[{"file_type":"note","name":"a.md","path":"/w/a.md","status":null,)"
            R"("tags":["t"],"title":"A"}],"lint":[{"code":"missing_status","message":"m",)"
            R"("path":"/w/a.md","severity":"info"}],"projects":[{"path":"/w/p/_project.md",)"
            R"("status":"active","title":null}]})");
}

}  // namespace
}  // namespace mvl
