/*
 * Checks how the text inside `[[...]]` becomes a lookup key, how a scan of a workspace gathers
 * links into a map from key to linking files, and how a link target is resolved to one file of a
 * project. The backlink tests first write notes to disk, then fill a LinkMap with scan_wiki_links,
 * and only then query it with backlinks_of. The resolution tests skip the map: they build small
 * throwaway projects and compare the path found, relative to the project, with the expected one.
 * Paths are compared as text throughout, so their spelling matters.
 */
#include "workspace/wiki_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_env.h"
#include "support/unprivileged.h"
#include "workspace_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class WikiLinksTest : public test::TempDirTest {};

TEST(WikiLinkKeyTest, KeepsEverythingButCaseBlanksAndTrailingMd) {
  // "|" and "#" stay in the key, so `[[Note#Heading]]` is filed under "note#heading", not "note".
  // "a.md.md" shows that the suffix is stripped repeatedly, and "Żółw" that lower-casing must
  // reach beyond ASCII.
  const std::pair<const char*, const char*> cases[] = {
      {"Plan", "plan"},
      {"  PLAN  ", "plan"},
      {"plan.md", "plan"},
      {"a.md.md", "a"},
      {"Plan.MD", "plan"},  // lower-cased before the ".md" goes
      {"Note|shown text", "note|shown text"},
      {"Note#Heading", "note#heading"},
      {"notes/Plan", "notes/plan"},
      {"Żółw", "żółw"},
      {".md", ""},
      {"   ", ""},
  };
  for (const auto& [inner, key] : cases) EXPECT_EQ(wiki_link_key(inner), key) << inner;
}

TEST_F(WikiLinksTest, ScanCountsEveryLinkAndBacklinksDeduplicate) {
  const fs::path ws = workspace();
  write_file(ws / "p/a.md", "[[Plan]], [[plan.md]] and [[ PLAN ]]");
  // A link runs from its opening brackets to the first "]]", so the first one here holds "a and
  // [[b" and there is no separate "b". The next three reduce to an empty key and are dropped; the
  // last is never closed.
  write_file(ws / "p/b.md", "[[a and [[b]] then [[]] [[  ]] [[.md]] [[c]] and [[never");
  write_file(ws / "p/Plan.md", "self: [[plan]]");
  write_file(ws / "p/notes.txt", "[[plan]]");  // not Markdown
  write_file(ws / "p/UP.MD", "[[plan]]");      // ".md" is case-sensitive
  LinkMap links;
  scan_wiki_links(ws, links);

  const std::string a = (ws / "p/a.md").string();
  const std::string self = (ws / "p/Plan.md").string();
  // This is a copy, sorted because directory iteration has no fixed order. The map stays as
  // scanned, so the ordered results expected below are the work of backlinks_of.
  auto plan = links["plan"];
  std::sort(plan.begin(), plan.end());
  EXPECT_EQ(plan, (std::vector<std::string>{self, a, a, a}));  // "P" sorts before "a"
  // count looks a key up without adding it, which operator[] would do.
  EXPECT_EQ(links.count("a and [[b"), 1u);
  EXPECT_EQ(links.count("c"), 1u);
  EXPECT_EQ(links.count("never"), 0u);
  EXPECT_EQ(links.count("b"), 0u);
  EXPECT_EQ(links.count(""), 0u);

  // The file's own link is left out only when asked with the scan's text.
  EXPECT_EQ(backlinks_of(links, self), std::vector<std::string>{a});
  // Same file, different spelling: the own-link exclusion compares path text, so Plan.md now shows
  // up as its own backlink.
  EXPECT_EQ(backlinks_of(links, (ws / "p/./Plan.md").string()),
            (std::vector<std::string>{self, a}));
  // Only the file name without its extension counts: "PLAN.pdf" gives "plan", and the file need
  // not exist.
  EXPECT_EQ(backlinks_of(links, "/elsewhere/PLAN.pdf"), (std::vector<std::string>{self, a}));
  EXPECT_TRUE(backlinks_of(links, "/w/unknown.md").empty());
  EXPECT_TRUE(backlinks_of(links, "/").empty());
}

TEST_F(WikiLinksTest, SampleWorkspaceBacklinks) {
  const fs::path ws = test::copy_sample_workspace(dir());
  write_file(ws / "alpha/node_modules/pkg/x.md", "[[plan]]");
  LinkMap links;
  scan_wiki_links(ws, links);
  // `_archive`, `node_modules` and hidden folders add nothing; the archived
  // project does.
  EXPECT_EQ(backlinks_of(links, (ws / "alpha/notes/Plan.md").string()),
            (std::vector<std::string>{
                (ws / "Beta/sources/s.md").string(), (ws / "alpha/TASKS.md").string(),
                (ws / "alpha/deliverables/report.md").string(),
                (ws / "alpha/notes/meeting.md").string(), (ws / "old/n.md").string()}));
  // Eight entries against five backlinks: the map holds one entry per link, and the surplus is
  // repeats within a file or links in Plan.md itself.
  EXPECT_EQ(links["plan"].size(), 8u);
  EXPECT_EQ(links.count("notes/plan|shown"), 1u);
}

TEST_F(WikiLinksTest, ScanEndsOnLinkLoops) {
  const fs::path ws = test::copy_sample_workspace(dir());
  LinkMap before;
  scan_wiki_links(ws, before);
  // The target is relative to `alpha`, so the link leads back to the workspace root and a walk
  // that follows it meets `alpha/loop` again without end.
  fs::create_directory_symlink("..", ws / "alpha/loop");
  LinkMap after;
  ASSERT_TRUE(test::finishes([&] { scan_wiki_links(ws, after); }));
  EXPECT_EQ(after.size(), before.size());
  // Reading a note twice through the link would add entries but no new keys, so this check catches
  // repeats that the key count above misses.
  EXPECT_EQ(after["plan"].size(), before["plan"].size());
}

TEST_F(WikiLinksTest, UnreadableFolderAddsNothing) {
  const fs::path ws = workspace();
  write_file(ws / "open/a.md", "[[x]]");
  write_file(ws / "shut/b.md", "[[x]]");
  test::run_unprivileged(ws, [&] {
    // False means the folder can still be listed, and then the scan would prove nothing.
    ASSERT_TRUE(test::make_unlistable(ws / "shut"));
    LinkMap links;
    scan_wiki_links(ws, links);
    test::restore_listable(ws / "shut");
    EXPECT_EQ(links["x"], std::vector<std::string>{(ws / "open/a.md").string()});
  });
}

// --- resolution --------------------------------------------------------------

class ResolveTest : public test::TempDirTest {
 protected:
  // A fresh project holding empty files at the given relative paths.
  fs::path project_with(std::initializer_list<const char*> files) {
    // A new number per call gives p1, p2 and so on, so files of one case cannot satisfy the next.
    const fs::path project = dir() / ("p" + std::to_string(++count_));
    // Needed for the case with no files, where nothing else would create the folder.
    fs::create_directories(project);
    for (const char* rel : files) write_file(project / rel, "x");
    return project;
  }
  std::optional<std::string> resolved(const fs::path& project, const char* target) {
    const auto found = resolve_wiki_link(project, target);
    if (!found) return std::nullopt;
    // Purely textual, without touching the disk; a result outside the project would show up with a
    // leading "..".
    return found->lexically_relative(project).string();
  }

 private:
  int count_ = 0;
};

TEST_F(ResolveTest, BareNamesPreferDeliverablesThenRootThenNotesThenSources) {
  struct Case {
    // The list does not own its strings' array, which lives as long as `cases` here; copying a
    // Case into something longer-lived would leave it dangling.
    std::initializer_list<const char*> files;
    const char* target;
    std::optional<std::string> expected;
  };
  // The folder decides before extension or case: deliverables/plan.pdf beats notes/Plan.md. Notes
  // also beat sources, although sources are collected earlier, so collection order alone does not
  // settle the choice.
  const Case cases[] = {
      {{"deliverables/plan.pdf", "notes/Plan.md"}, "Plan", "deliverables/plan.pdf"},
      {{"Plan.docx", "notes/plan.md", "sources/plan.txt"}, "plan", "Plan.docx"},
      {{"notes/plan.md", "sources/plan.txt", "inbox/other.md"}, "PLAN", "notes/plan.md"},
      {{"sources/plan.txt"}, "plan", "sources/plan.txt"},
      {{"inbox/plan.md"}, "plan", "inbox/plan.md"},
      {{"inbox/plan.md", "plan.md"}, "plan", "plan.md"},  // the root is collected first
      {{"notes/b.md", "notes/a.md"}, "a", "notes/a.md"},
      {{"notes/Plan.md"}, "plan.md", "notes/Plan.md"},   // whole name
      {{"notes/Plan.md"}, "  plan  ", "notes/Plan.md"},  // trimmed
      {{"notes/sub/plan.md"}, "plan", std::nullopt},     // no recursion
      {{"notes/.plan.md"}, ".plan", std::nullopt},       // hidden
      {{"notes/.plan.md"}, ".plan.md", std::nullopt},
      {{"docs/plan.md"}, "plan", std::nullopt},  // not a standard folder
      {{}, "plan", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path project = project_with(c.files);
    EXPECT_EQ(resolved(project, c.target), c.expected) << c.target;
  }
}

TEST_F(ResolveTest, TargetsWithAFolder) {
  struct Case {
    std::initializer_list<const char*> files;
    const char* target;
    std::optional<std::string> expected;
  };
  // A target with a folder is looked up in that folder alone, with no fallback: "sources/plan"
  // ignores notes/plan.md. Unlike bare names, it may point into non-standard or nested folders
  // such as docs/deep. For "notes/pLaN" both files match by stem, and "Plan.md" wins because "P"
  // sorts before "p".
  const Case cases[] = {
      {{"notes/plan.md"}, "notes/plan", "notes/plan.md"},                    // ".md" appended
      {{"notes/plan.txt"}, "notes/PLAN", "notes/plan.txt"},                  // stem search
      {{"notes/plan.txt", "notes/Plan.md"}, "notes/pLaN", "notes/Plan.md"},  // first by path
      {{"notes/b.md"}, "notes/b.md", "notes/b.md"},                          // the file itself
      {{"notes/b.md"}, " notes/b ", "notes/b.md"},
      {{"docs/deep/x.pdf"}, "docs/deep/X", "docs/deep/x.pdf"},
      {{"notes/plan.md"}, "sources/plan", std::nullopt},
      {{"notes/plan.md"}, "missing/plan", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path project = project_with(c.files);
    EXPECT_EQ(resolved(project, c.target), c.expected) << c.target;
  }

  // A folder with the link's name is no match.
  const fs::path project = project_with({"notes/plan/inner.md"});
  // The path "notes/plan" does exist here, so a bare existence test would wrongly accept it.
  EXPECT_EQ(resolved(project, "notes/plan"), std::nullopt);
}

TEST_F(ResolveTest, TargetsLeavingTheProjectNameNothing) {
  // The file really exists beside the project, so the empty results below come from the project
  // boundary and not from a missing file.
  write_file(dir() / "outside.md", "secret");
  const fs::path project = project_with({"notes/a.md"});
  EXPECT_EQ(resolve_wiki_link(project, "../outside"), std::nullopt);
  EXPECT_EQ(resolve_wiki_link(project, "../outside.md"), std::nullopt);
  EXPECT_EQ(resolve_wiki_link(project, "notes/../../outside"), std::nullopt);
  // Joining an absolute path onto the project with `/` discards the project part, so this form
  // escapes without any "..".
  EXPECT_EQ(resolve_wiki_link(project, (dir() / "outside.md").string()), std::nullopt);
}

TEST_F(ResolveTest, CollectProjectFilesOrderAndFilters) {
  const fs::path project =
      project_with({"top.md", ".hidden.md", "deliverables/d.pdf", "sources/s.txt", "notes/n.md",
                    "notes/deep/x.md", "inbox/i.md", "other/o.md"});
  std::vector<std::string> rels;
  for (const auto& path : collect_project_files(project)) {
    rels.push_back(path.lexically_relative(project).string());
  }
  // Compared unsorted because the order is part of the contract: root, deliverables, sources,
  // notes, inbox. Hidden files, nested folders and non-standard folders are left out. With one
  // file per folder, order within a folder is not covered.
  EXPECT_EQ(rels, (std::vector<std::string>{"top.md", "deliverables/d.pdf", "sources/s.txt",
                                            "notes/n.md", "inbox/i.md"}));
}

}  // namespace
}  // namespace mvl
