/*
 * Fills an index database with files and links by hand, writes a project's index.md from it and
 * compares the page byte for byte. The rows decide which objects and links appear, while titles
 * and the description are read from the documents on disk, so a test usually sets up both. A row
 * without a document is allowed and gets its file name's stem as title. Nothing is indexed here:
 * the rows say whatever the test needs, even where the document says otherwise.
 */
#include "index/knowledge_map.h"
#include "index/index_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;
using test::add_edge;
using test::add_file;
using test::sql;

// Opens each generated page. It marks the page as managed by the program, and the exact
// comparisons below include it, trailing blank line and all.
constexpr const char* kFrontMatter = "---\ntype: index\nmervoline_managed: true\n---\n\n";

// The project folder is named Alfa because that name is the last fallback for the page title; many
// expected texts depend on it.
class KnowledgeMapTest : public test::IndexDbFixture {
 protected:
  void SetUp() override {
    IndexDbFixture::SetUp();
    project = workspace() / "Alfa";
    fs::create_directories(project);
  }

  void doc(const std::string& rel_path, std::string_view text) {
    test::write_file(project / rel_path, text);
  }

  // Generates the page and returns its content. The result of a successful write is the page's
  // path, which is checked here for each caller; a failed write gives "<failed>", which equals no
  // expected page.
  std::string write_map() {
    auto written = write_knowledge_map(db, project);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    if (!written.ok()) return "<failed>";
    EXPECT_EQ(*written, (project / "index.md").string());
    return test::read_file(project / "index.md");
  }

  fs::path project;
};

TEST_F(KnowledgeMapTest, FullPageGroupsObjectsLinksAndArchive) {
  // The front matter title wins over the heading, which must not appear in the page.
  doc("_project.md", "---\ntitle: Projekt Alfa\ndescription: Mapa testowa.\n---\n# Ignored\n");
  doc("notes/n1.md", "---\ntitle: Pierwsza  notatka\n---\n# Heading\n");
  // The title of this document comes from its first heading line: the repeated "# " and the
  // carriage return are stripped, which leaves Druga.
  doc("notes/n2.md", "---\ntype: note\n---\nIntro\n# # Druga\r\nrest\n");
  doc("topics/t.md", "# Temat\n");
  // people/p.md has no file at all: its stem is its title.
  doc("old/d.md", "# Stary deliverable\n");

  // In the expected page the state review is shown behind the link while organized of the next
  // file is not, and the resource stands in angle brackets because an address may hold characters
  // that would end a plain Markdown link.
  add_file(db, "notes/n2.md", "note", "review", "https://example.org/n2?x=1");
  add_file(db, "notes/n1.md", "note", "organized");
  add_file(db, "people/p.md", "person");
  add_file(db, "topics/t.md", "topic", nullopt, "");  // an empty resource shows no link
  add_file(db, "old/d.md", "deliverable", "archived", "https://example.org/d");
  add_file(db, "old/a.md", "note", "archived");
  // Files without a type and files of kinds such as tasks are neither listed nor counted, but an
  // untyped file can still be the source of a link.
  add_file(db, "plain.md", nullopt);
  add_file(db, "tasks.md", "tasks");  // a kind that is not a knowledge object

  add_edge(db, "notes/n2.md", "belongs_to", "topics/t.md", "t");
  add_edge(db, "notes/n1.md", "belongs_to", "people/p.md", "t");
  add_edge(db, "ghost.md", "belongs_to", "notes/n1.md", "t");  // source without a row: included
  add_edge(db, "plain.md", "belongs_to", "notes/n1.md", "t");  // untyped source: included
  add_edge(db, "old/a.md", "belongs_to", "notes/n1.md", "t");  // archived source
  add_edge(db, "notes/n1.md", "belongs_to", "old/d.md", "t");  // archived target
  // These three stay out of the graph: a weak link, a link of another kind, and one whose target
  // was not resolved.
  add_edge(db, "notes/n1.md", "belongs_to", "topics/t.md", "t", "weak");
  add_edge(db, "notes/n1.md", "related_to", "topics/t.md", "t");
  add_edge(db, "notes/n1.md", "belongs_to", nullopt, "t");

  // The counts leave out archived objects and kinds with none, hence two notes, one topic and one
  // person. Links are ordered by source path. In the archive old/d.md stands before old/a.md, so
  // the order there is not by path alone.
  const std::string expected =
      std::string(kFrontMatter) +
      "# Projekt Alfa — mapa wiedzy\n\n"
      "Mapa testowa.\n\n"
      "2 notatek / 1 tematów / 1 osób\n\n"
      "## Notatki\n\n"
      "- [[notes/n1.md]] Pierwsza  notatka\n"
      "- [[notes/n2.md]] Druga → [resource](<https://example.org/n2?x=1>) (review)\n"
      "\n"
      "## Tematy\n\n"
      "- [[topics/t.md]] Temat\n"
      "\n"
      "## Osoby\n\n"
      "- [[people/p.md]] p\n"
      "\n"
      "## Graf\n\n"
      "- [[ghost.md]] → należy do → [[notes/n1.md]]\n"
      "- [[notes/n1.md]] → należy do → [[people/p.md]]\n"
      "- [[notes/n2.md]] → należy do → [[topics/t.md]]\n"
      "- [[plain.md]] → należy do → [[notes/n1.md]]\n"
      "\n"
      "## Zarchiwizowane\n\n"
      "- [[old/d.md]] Stary deliverable\n"
      "- [[old/a.md]] a\n"
      "\n";
  EXPECT_EQ(write_map(), expected);
}

TEST_F(KnowledgeMapTest, RunningTwiceGivesIdenticalBytesAndReplacesAnyOldPage) {
  // The old page is longer than the new one, so an overwrite that did not shorten the file would
  // leave its tail behind and fail the comparison.
  doc("index.md", "hand-written page that is much longer than the generated one will be ...\n");
  doc("notes/a.md", "# A\n");
  add_file(db, "notes/a.md", "note");
  // The page may have a row of its own; its kind is not a knowledge object, so it does not list
  // itself.
  add_file(db, "index.md", "index");

  const std::string first = write_map();
  EXPECT_EQ(first, std::string(kFrontMatter) +
                       "# Alfa — mapa wiedzy\n\n1 notatek\n\n## Notatki\n\n- [[notes/a.md]] A\n\n");
  EXPECT_EQ(write_map(), first);
  // The page is written under this temporary name first, and a finished run must not leave it in
  // the project.
  EXPECT_FALSE(fs::exists(project / ".index.md.tmp"));
}

TEST_F(KnowledgeMapTest, NoObjectsGivesTheEmptyNoticeEvenWithLinks) {
  doc("_project.md", "---\ndescription: Opis\n---\nno heading here\n");
  add_file(db, "a.md", nullopt);
  add_file(db, "b.md", "status");
  // This link would qualify for the graph, since both ends are unarchived. Without any knowledge
  // object the notice replaces it, while the description is still shown.
  add_edge(db, "a.md", "belongs_to", "b.md", "t");

  EXPECT_EQ(write_map(),
            std::string(kFrontMatter) + "# Alfa — mapa wiedzy\n\nOpis\n\nBrak obiektów wiedzy.\n");
}

TEST_F(KnowledgeMapTest, OnlyArchivedObjectsGiveNoCountsAndNoGroups) {
  add_file(db, "n.md", "note", "archived");
  add_file(db, "e.md", "event", "archived");
  add_file(db, "x.md", nullopt);
  add_file(db, "y.md", nullopt);
  add_edge(db, "n.md", "belongs_to", "e.md", "t");  // both archived: left out

  // Archived objects count as objects, so the notice for an empty map is absent, but they bring
  // neither a count line nor a group.
  const std::string archived_only =
      std::string(kFrontMatter) +
      "# Alfa — mapa wiedzy\n\n## Zarchiwizowane\n\n- [[e.md]] e\n- [[n.md]] n\n\n";
  EXPECT_EQ(write_map(), archived_only);

  add_edge(db, "x.md", "belongs_to", "y.md", "t");
  // The same kind of link that the empty map leaves out appears here, because the archived objects
  // already make the page a non-empty one.
  EXPECT_EQ(write_map(), std::string(kFrontMatter) +
                             "# Alfa — mapa wiedzy\n\n"
                             "## Graf\n\n- [[x.md]] → należy do → [[y.md]]\n\n"
                             "## Zarchiwizowane\n\n- [[e.md]] e\n- [[n.md]] n\n\n");
}

TEST_F(KnowledgeMapTest, ProjectTitleComesFromFrontMatterHeadingOrFolder) {
  // An empty quoted title is taken as it is, which leaves two spaces in the first line. Without a
  // title the first "# " line counts, while "## Sub" is passed over. A file that is not valid
  // UTF-8 is ignored as a whole, even its readable heading, and the folder name is used.
  const struct {
    const char* project_md;  // nullptr: no _project.md
    const char* title_line;
  } cases[] = {
      {"---\ntitle: \"\"\n---\n# Heading\n", "#  — mapa wiedzy\n\n"},
      {"---\nstatus: active\n---\n## Sub\n# # Nagłówek  \r\n", "# Nagłówek — mapa wiedzy\n\n"},
      {"---\nstatus: active\n---\nno heading\n", "# Alfa — mapa wiedzy\n\n"},
      {"\xff\xfe not utf-8\n# Hidden\n", "# Alfa — mapa wiedzy\n\n"},
      {nullptr, "# Alfa — mapa wiedzy\n\n"},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous case, so that the nullptr case really runs without one;
    // removing a file that is not there is no error.
    fs::remove(project / "_project.md");
    if (c.project_md != nullptr) doc("_project.md", c.project_md);
    EXPECT_EQ(write_map(), std::string(kFrontMatter) + c.title_line + "Brak obiektów wiedzy.\n")
        << (c.project_md != nullptr ? c.project_md : "(none)");
  }
}

TEST_F(KnowledgeMapTest, DocTitleFallsBackFromTitleToHeadingToStem) {
  // Outer spaces of a title go, inner ones stay. For the stem just the last extension is cut, so
  // e.txt.md gives e.txt, and a name that starts with its single dot is kept whole.
  const struct {
    const char* rel_path;
    const char* text;  // nullptr: no file
    const char* title;
  } cases[] = {
      {"a.md", "---\ntitle: ' Tytuł z  odstępami '\n---\n# H\n", "Tytuł z  odstępami"},
      {"b.md", "---\ntitle: '   '\n---\n# Nagłówek\n",
       "Nagłówek"},                                       // the reader leaves an empty title
      {"c.md", "---\ntitle: x\n# Heading\n", "Heading"},  // never closed: no front matter, all body
      {"d.md", "Tekst\n#Bez odstępu\n# \n# Później\n", ""},  // the first "# " line, though empty
      {"notes/e.txt.md", "plain text\n", "e.txt"},
      {"notes/f.md", nullptr, "f"},
      {"notes/.hidden", nullptr, ".hidden"},
      {"g.md", "---\nnote: x---# Odd\n---\n# H\n", "H"},  // dashes inside a value close nothing
  };
  for (const auto& c : cases) {
    if (c.text != nullptr) doc(c.rel_path, c.text);
    EXPECT_EQ(doc_title(project, c.rel_path), c.title) << c.rel_path;
  }
  // A path without a usable stem falls back to itself instead of an empty title.
  EXPECT_EQ(doc_title(project, ".."), "..");
}

TEST_F(KnowledgeMapTest, FailuresWriteNothing) {
  add_file(db, "n.md", "note");
  // Makes one of the queries fail. The page must not have been started by then, so no index.md may
  // exist afterwards.
  sql(db, "DROP TABLE edges");
  auto failed = write_knowledge_map(db, project);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table: edges");
  EXPECT_FALSE(fs::exists(project / "index.md"));

  // The table comes back so that the next failure can be blamed on the folder and not on the
  // query.
  sql(db,
      "CREATE TABLE edges(src_rel_path TEXT NOT NULL, kind TEXT NOT NULL, dst_rel_path TEXT, "
      "raw_target TEXT NOT NULL, strength TEXT NOT NULL)");
  auto no_folder = write_knowledge_map(db, project / "missing");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mvl
