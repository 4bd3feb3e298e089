/*
 * Checks how the links of a document become rows of the edges table. Front matter gives strong
 * edges, and the [[links]] of the body after it give weak ones, in that order. Each target is
 * resolved to a project file, and one that finds no file is still stored, without a path. The
 * database tests share a small project tree whose names clash on purpose, and write the edges of
 * one source, src.md, again and again. The resolver tests hold the faster lookups to the answers
 * of resolve_wiki_link.
 */
#include "index/edges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index/extract.h"
#include "index/ingest.h"
#include "index/ingest_support.h"
#include "index/link_resolver.h"
#include "index/project_walk.h"
#include "support/temp_env.h"
#include "workspace/convention.h"
#include "workspace/wiki_links.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::rows_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FrontMatterBody, LinksOfTheFrontMatterAreNoBodyLinks) {
  // Dashes inside a value do not close the block: its links stay out of the body.
  EXPECT_THAT(body_link_targets(front_matter_body("---\nurl: a---b [[x]]\n---\nbody [[y]]\n")),
              ElementsAre("y"));
  EXPECT_THAT(body_link_targets(front_matter_body("---\nno close [[x]]\n")), ElementsAre("x"));
}

// A link runs from the first "[[" to the next "]]", so an inner "[[" is part of the target. The
// target ends at the first bar and is trimmed; an empty one is dropped. Targets are compared by
// exact spelling, so "plan" and "Plan" both stay.
TEST(BodyLinkTargets, DistinctTargetsInOrderOfFirstOccurrence) {
  struct Case {
    std::string_view body;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"no links", {}},
      {"[[Plan]] and [[Plan|the plan]] and [[ Plan ]]", {"Plan"}},
      {"[[plan]] [[Plan]]", {"plan", "Plan"}},
      {"[[a]] then unclosed [[b", {"a"}},
      {"[[|alias only]] [[]] [[  ]]", {}},
      {"[[outer [[inner]] tail]]", {"outer [[inner"}},
      {"[[[x]]]", {"[x"}},
      {"[[notes/plan.md|Plan]] [[b|c|d]]", {"notes/plan.md", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(body_link_targets(c.body), c.targets) << c.body;
}

class EdgesTest : public test::TempDirTest {
 protected:
  // The base set-up comes first because the paths below are built from dir().
  void SetUp() override {
    TempDirTest::SetUp();
    project_ = dir() / "project";
    // Two files answer to the bare name "plan" in different folders, and others lie where a bare
    // name must not find them: in a subfolder or behind a leading dot.
    for (const char* rel :
         {"notes/plan.md", "notes/Other Note.md", "deliverables/plan.pdf", "inbox/idea.md",
          "goal.md", "notes/deep/hidden.md", "notes/.secret.md", "notes/plan.txt"}) {
      test::write_file(project_ / rel, "x");
    }
    db_ = test::open_test_db(dir() / "db" / "knowledge.db");
  }

  // Returns one string a row with the columns joined by "|". An unresolved target has a NULL path,
  // shown as "-", so it can't be mistaken for an empty one.
  std::vector<std::string> edges() {
    return rows_of(db_,
                   "SELECT kind, IFNULL(dst_rel_path,'-'), raw_target, strength FROM edges WHERE "
                   "src_rel_path=?1",
                   "src.md");
  }

  // The text is passed in directly, so src.md need not exist on disk. The front matter is parsed
  // from the same text, as the edges come from both.
  Status write(std::string_view text) {
    return write_file_edges(db_, project_, "src.md", text, parse_front_matter(text));
  }

  fs::path project_;
  SqliteConnection db_;
};

// Repeats in a front matter list are kept, so "Missing" gives two rows, while the second [[idea]]
// of the body gives none. The bare name "Plan" matches without regard to case and goes to
// deliverables ahead of notes. "deep/hidden" contains a slash, so it is taken as a path from the
// project root and finds nothing, though notes/deep/hidden.md exists.
TEST_F(EdgesTest, FrontMatterThenBodyLinksWithResolvedPaths) {
  const std::string text =
      "---\n"
      "belongs_to: \"[[goal]]\"\n"
      "related_to:\n"
      "  - \"[[notes/plan]]\"\n"
      "  - Missing\n"
      "  - Missing\n"
      "---\n"
      "See [[idea]], [[notes/plan.md|the plan]], [[Plan]], [[nowhere]], [[deep/hidden]], "
      "[[idea]].\n";
  ASSERT_TRUE(write(text).ok());
  EXPECT_THAT(edges(), ElementsAre("belongs_to|goal.md|goal|strong",
                                   "related_to|notes/plan.md|notes/plan|strong",
                                   "related_to|-|Missing|strong", "related_to|-|Missing|strong",
                                   "related_to|inbox/idea.md|idea|weak",
                                   "related_to|notes/plan.md|notes/plan.md|weak",
                                   "related_to|deliverables/plan.pdf|Plan|weak",
                                   "related_to|-|nowhere|weak", "related_to|-|deep/hidden|weak"));
}

// Edges go in several rows a statement; every count keeps the rows, and
// their order, of one row at a time.
TEST_F(EdgesTest, ManyLinksKeepTheirOrder) {
  // Each round writes the same source again, so it also relies on the rows of the round before
  // being dropped.
  for (int count : {1, 7, 64, 100, 131}) {
    std::string text = "---\nbelongs_to: \"[[goal]]\"\n---\n";
    std::vector<std::string> expected = {"belongs_to|goal.md|goal|strong"};
    for (int i = 0; i < count; ++i) {
      // Two of three targets are new names without a file; the rest alternate between two real
      // files. With a count of 7 the targets are idea, n1, n2, notes/plan.md, n4, n5 and idea
      // again: six weak rows after the strong one.
      const std::string target = i % 3 != 0   ? "n" + std::to_string(i)
                                 : i % 2 == 0 ? "idea"
                                              : "notes/plan.md";
      text += "[[" + target + "]] ";
      // Only weak rows are searched, as the body's repeats are dropped among themselves and not
      // against the front matter.
      if (std::find_if(expected.begin(), expected.end(), [&](const std::string& e) {
            return e.find("|" + target + "|weak") != std::string::npos;
          }) != expected.end()) {
        continue;  // a repeated target is one edge
      }
      const std::string dst = target == "idea"            ? "inbox/idea.md"
                              : target == "notes/plan.md" ? "notes/plan.md"
                                                          : "-";
      expected.push_back("related_to|" + dst + "|" + target + "|weak");
    }
    ASSERT_TRUE(write(text).ok()) << count;
    EXPECT_EQ(edges(), expected) << count;
  }
}

// belongs_to takes a single value, so a list there gives no edge, while related_to takes a single
// value or a list.
TEST_F(EdgesTest, ScalarRelatedToAndListBelongsTo) {
  ASSERT_TRUE(write("---\nbelongs_to: [goal]\nrelated_to: '[[Other Note]]'\n---\nbody\n").ok());
  EXPECT_THAT(edges(), ElementsAre("related_to|notes/Other Note.md|Other Note|strong"));
}

TEST_F(EdgesTest, RewriteDropsEarlierEdgesAndLeavesOtherFilesAlone) {
  // This row points at src.md but belongs to other.md. It must survive, since a rewrite deletes by
  // source and not by destination.
  ASSERT_TRUE(
      db_.exec("INSERT INTO edges VALUES('other.md','related_to','src.md','src','weak')").ok());
  ASSERT_TRUE(write("[[goal]]").ok());
  ASSERT_EQ(edges().size(), 1u);
  // Dashes open front matter only at the start of the text; here they are ordinary body.
  ASSERT_TRUE(write("no links, ---\nnot front matter").ok());
  EXPECT_THAT(edges(), IsEmpty());
  EXPECT_EQ(test::value_of(db_, "SELECT count(*) FROM edges"), "1");
}

// A link under a key other than the relation keys gives no edge at all, neither strong nor weak.
TEST_F(EdgesTest, FrontMatterLinesAreNotBodyLinks) {
  ASSERT_TRUE(write("---\nnote: [[goal]]\n---\nbody\n").ok());
  EXPECT_THAT(edges(), IsEmpty());
  // Without a closing "---" the whole text is the body.
  ASSERT_TRUE(write("---\nnote: [[goal]]\n").ok());
  EXPECT_THAT(edges(), ElementsAre("related_to|goal.md|goal|weak"));
}

// Scanned listings, sorted tables made at once, and the listings of a
// pass's walk all answer as the wiki-link resolution does.
TEST_F(EdgesTest, ResolverAnswersAsTheWikiLinkResolution) {
  // These add names that differ only in case, so the test needs a file system that tells
  // notes/plan.md from notes/PLAN.MD. They also add a link to a file and a link to a folder, both
  // ending in .md.
  test::write_file(project_ / "Plan.md", "x");
  test::write_file(project_ / "sources/plan.docx", "x");
  test::write_file(project_ / "notes/PLAN.MD", "x");
  test::write_file(project_ / "notes/Zażółć Gęślą.md", "x");
  test::write_file(project_ / "notes/.hidden.md", "x");
  test::write_file(project_ / "sources/Idea.txt", "x");
  fs::create_directories(project_ / "inbox" / "sub");
  fs::create_symlink(project_ / "goal.md", project_ / "inbox" / "linked.md");
  fs::create_symlink(project_ / "inbox" / "sub", project_ / "inbox" / "folder-link.md");
  const std::vector<std::string_view> targets = {"Plan",
                                                 "plan",
                                                 " plan ",
                                                 "plan.md",
                                                 "PLAN.PDF",
                                                 "Other Note",
                                                 "other note.md",
                                                 "idea",
                                                 "Idea.TXT",
                                                 "hidden",
                                                 ".hidden",
                                                 "secret",
                                                 ".secret",
                                                 "goal",
                                                 "linked",
                                                 "folder-link",
                                                 "notes",
                                                 "notes/plan",
                                                 "notes/PLAN",
                                                 "notes/plan.txt",
                                                 "notes/Plan.md",
                                                 "notes/.hidden.md",
                                                 "notes/.hidden",
                                                 "notes/.secret",
                                                 "notes/deep/hidden",
                                                 "inbox/linked",
                                                 "inbox/folder-link",
                                                 "deep/hidden",
                                                 "../project/goal",
                                                 "/etc/passwd",
                                                 "notes/",
                                                 "nowhere",
                                                 "",
                                                 "zażółć gęślą",
                                                 "ZAŻÓŁĆ GĘŚLĄ.md",
                                                 "notes/ZAŻÓŁĆ GĘŚLĄ",
                                                 "notes/./plan",
                                                 "notes//plan.txt",
                                                 "./goal"};
  const ProjectWalk walk = walk_project(project_);
  // Every folder searched for bare names must have a listing from the walk, or the walk mode would
  // not cover them all.
  ASSERT_EQ(walk.link_folders.size(), kBareLinkFolders.size());
  struct Mode {
    const char* name;
    std::uint32_t scans;
    bool walk_listings;
  };
  // The limit of 1000 is far above the 78 lookups of two rounds over 39 targets, while 0 leaves no
  // scans before the tables.
  for (const Mode mode : {Mode{"scans", 1000, false}, Mode{"tables", 0, false},
                          Mode{"walk", ProjectLinkResolver::kScansBeforeTables, true}}) {
    ProjectLinkResolver resolver(project_, mode.scans);
    if (mode.walk_listings) {
      for (const auto& [folder, files] : walk.link_folders) resolver.use_listing(folder, files);
    }
    // Twice over: a resolver past its scans answers from its tables.
    for (int round = 0; round < 2; ++round) {
      for (std::string_view target : targets) {
        EXPECT_EQ(resolver.resolve(target), resolve_wiki_link(project_, target))
            << mode.name << ": " << target;
      }
    }
    // Fixed answers back up the comparison above, which would also pass if both sides were wrong
    // in the same way.
    EXPECT_EQ(resolver.resolve_relative("plan"), "deliverables/plan.pdf") << mode.name;
    EXPECT_EQ(resolver.resolve_relative("notes/PLAN"), "notes/PLAN.MD") << mode.name;
    EXPECT_EQ(resolver.resolve_relative("nowhere"), std::nullopt) << mode.name;
  }
}

// Runs the whole path from the file on disk through extraction to the rows. A belongs_to value
// without brackets resolves like a link.
TEST_F(EdgesTest, IndexingWritesEdgesOfTheExtractedText) {
  test::write_file(project_ / "src.md", "---\nbelongs_to: goal\n---\n# Src\nLinks to [[idea]].\n");
  auto outcome = index_file(db_, project_, "src.md", extract_document_text, nullptr);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_THAT(edges(),
              ElementsAre("belongs_to|goal.md|goal|strong", "related_to|inbox/idea.md|idea|weak"));
}

}  // namespace
}  // namespace mvl
