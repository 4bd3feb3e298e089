/*
 * Pins down how the front matter at the head of a text is read, and which words the small parsers
 * beside it accept. Many tests run the rows of a local table and print the input or the row's name
 * on a mismatch, so a new rule often needs just a new row. The early tests settle where a block
 * begins and ends, and the later ones build on that. The last test goes through real files, where
 * a folder counts as archived by the status in its _project.md.
 */
#include "workspace/convention.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mvl {
namespace {

using Scalars = std::map<std::string, std::string>;
using Lists = std::map<std::string, std::vector<std::string>>;

// Scalars and lists are separate maps, so one key can stand in both. Leaving out the second
// argument demands that no list was found.
FrontMatter fm(Scalars scalars, Lists lists = {}) {
  return FrontMatter{std::move(scalars), std::move(lists)};
}

TEST(FrontMatterTest, ReadsTitleWithLfAndCrLfLineEnds) {
  for (const std::string text :
       {"---\ntitle: A\n---\nbody\n", "---\r\ntitle: A\r\n---\r\nbody\r\n",
        "\xEF\xBB\xBF---\ntitle: A\n---\nbody\n"}) {  // a byte-order mark is no part of it
    const auto parsed = parse_front_matter(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, fm({{"title", "A"}}));
  }
}

TEST(FrontMatterTest, TextsWithoutAValidBlockHaveNone) {
  const std::vector<std::string> texts = {
      "",
      "---",
      "---\n",                   // nothing after the opening line
      "---\r",                   // four bytes, no LF
      "\n---\ntitle: A\n---\n",  // blank line first
      "--- \ntitle: A\n---\n",   // dashes and a space
      "----\ntitle: A\n---\n",   // four dashes
      " ---\ntitle: A\n---\n",   // space first
      "---\ntitle: A\n",         // no closing line
      "---\ntitle: A\n  ---\n",  // indented dashes do not close
      "---\n---\n",              // closing line directly after the opening one
      "---\r\n---\r\n",
      "title: A\n",
  };
  for (const auto& text : texts) EXPECT_FALSE(parse_front_matter(text).has_value()) << text;
}

TEST(FrontMatterTest, EmptyLineBetweenDashesIsAnEmptyBlock) {
  // The blank line makes this a block, unlike two dash lines in a row. Comparing with a record
  // also fails on nullopt, so an empty block is told apart from none.
  EXPECT_EQ(parse_front_matter("---\n\n---\n"), FrontMatter{});
  EXPECT_EQ(parse_front_matter("---\r\n\r\n---\r\n"), FrontMatter{});
}

TEST(FrontMatterTest, FirstLineBeginningWithThreeDashesCloses) {
  struct Case {
    std::string text;
    FrontMatter want;
  };
  // Three dashes at column zero close the block whatever follows them on the line, so in the first
  // row b is already body text. The indented dashes are passed over as a line without a colon,
  // which is why b is read there. The last row shows that the closing line needs no line end.
  const std::vector<Case> cases = {
      {"---\na: 1\n----\nb: 2\n---\n", fm({{"a", "1"}})},
      {"---\na: 1\n---more\nb: 2\n---\n", fm({{"a", "1"}})},
      {"---\na: 1\n---\r\nb: 2\n---\n", fm({{"a", "1"}})},
      {"---\na: 1\n  ---\nb: 2\n---\n", fm({{"a", "1"}, {"b", "2"}})},
      {"---\na: 1\n---", fm({{"a", "1"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_front_matter(c.text), c.want) << c.text;
}

TEST(FrontMatterTest, BodyStartsAfterTheClosingLine) {
  struct Case {
    std::string in, out;
  };
  // A text without a valid block comes back whole. Otherwise one line end goes with the closing
  // line, so the blank line in the third row stays as "\r\n" before the body.
  for (const Case& c : {
           Case{"---", "---"},
           Case{"---\ntitle: a\n---\nbody", "body"},
           Case{"---\r\ntitle: a\r\n---\r\n\r\nbody", "\r\nbody"},
           Case{"---\ntitle: a\n-----x\nbody", "body"},  // the closing line is consumed whole
           Case{"---\ntitle: a\nno close", "---\ntitle: a\nno close"},
           Case{"---\n---\nbody", "---\n---\nbody"},
           Case{"---\na: b\n---", ""},
           Case{"text\n---\n", "text\n---\n"},
       }) {
    EXPECT_EQ(front_matter_body(c.in), c.out) << c.in;
  }
}

TEST(FrontMatterTest, LineRules) {
  struct Case {
    std::string name;
    std::string block;
    FrontMatter want;
  };
  // An open key is carried from line to line. A key with an empty value opens it, and blank lines
  // or text without a colon leave it open, but a scalar line closes it: in "k:", "x: 1", "- y" the
  // y is dropped. A key that gets no items leaves no entry, whereas "[]" stores an empty list. A
  // value must end in "]" before its comment is cut to be a list, so "[a, b] # note" becomes the
  // scalar "[a, b]".
  const std::vector<Case> cases = {
      {"dash items: blank line keeps the list, quotes and comment go",
       "tags:\n  - a\n- 'b'\n\n- c # note\n", fm({}, {{"tags", {"a", "b", "c"}}})},
      {"a scalar line ends the list", "k:\nx: 1\n- y\n", fm({{"x", "1"}})},
      {"stray text keeps the list", "k:\nsome words\n- y\n", fm({}, {{"k", {"y"}}})},
      {"dash item before any key", "- a\nk: v\n", fm({{"k", "v"}})},
      {"inline list with blanks, empty and quoted items", "k: [ a ,, \"b\" ,c ]\n",
       fm({}, {{"k", {"a", "b", "c"}}})},
      {"commas inside quotes split", "k: [\"a, b\"]\n", fm({}, {{"k", {"\"a", "b\""}}})},
      {"empty inline list", "k: []\n", fm({}, {{"k", {}}})},
      {"inline list with a comment is a scalar", "k: [a, b] # note\n", fm({{"k", "[a, b]"}})},
      {"empty value and nothing under it", "k:\n", fm({})},
      {"comment, C#, empty quotes", "a: value # x\nl: C#\nq: \"\"\n",
       fm({{"a", "value"}, {"l", "C#"}, {"q", ""}})},
      {"keys differing by case, empty key", "Title: A\ntitle: B\n: v\n",
       fm({{"", "v"}, {"Title", "A"}, {"title", "B"}})},
      {"last scalar wins", "s: one\ns: two\n", fm({{"s", "two"}})},
      {"later inline list replaces", "k: [a]\nk: [b]\n", fm({}, {{"k", {"b"}}})},
      {"items append to an inline list under a repeated key", "k: [a]\nk:\n- b\n",
       fm({}, {{"k", {"a", "b"}}})},
      {"empty dash item is kept", "k:\n- \"\"\n- x\n", fm({}, {{"k", {"", "x"}}})},
      {"lone dash is no item", "k:\n-\n- x\n", fm({}, {{"k", {"x"}}})},
      {"dash item with a colon is one item", "k:\n- a: b\n", fm({}, {{"k", {"a: b"}}})},
      {"only the first colon separates", "url: http://x:80/\n", fm({{"url", "http://x:80/"}})},
      {"indented lines are top level, key gets nothing", "meta:\n  owner: ann\n",
       fm({{"owner", "ann"}})},
      {"scalar and list under one key", "k: v\nk:\n- x\n", fm({{"k", "v"}}, {{"k", {"x"}}})},
      {"unicode white space around key and value", "\u00A0key\u3000:\u2003v\u00A0\n",
       fm({{"key", "v"}})},
  };
  for (const auto& c : cases) {
    // A row's block must end in LF, or the closing dashes would join its last line and close
    // nothing.
    EXPECT_EQ(parse_front_matter("---\n" + c.block + "---\nbody"), c.want) << c.name;
  }
}

TEST(FrontMatterTest, CrLfBlockGivesTheSameRecord) {
  const std::string lf = "---\ntitle: A\ntags:\n  - a\n- b\nrel: [x, y]\n---\n";
  std::string crlf;
  for (const char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  // Without this check two empty optionals would compare equal and the next line would pass with
  // nothing parsed.
  ASSERT_TRUE(parse_front_matter(lf).has_value());
  EXPECT_EQ(parse_front_matter(crlf), parse_front_matter(lf));
  EXPECT_EQ(parse_front_matter(crlf),
            fm({{"title", "A"}}, {{"rel", {"x", "y"}}, {"tags", {"a", "b"}}}));
}

TEST(FrontMatterTest, ScalarCleaning) {
  struct Case {
    std::string in, want;
  };
  // A comment starts at the first # after white space and is cut before quotes are looked at, so
  // "a # b" in double quotes leaves a lone quote that stays. It is also cut before trimming: "
  // #only" becomes empty while "#lead" is kept. Double quotes come off before single ones, one
  // pair of each, so double quotes inside single ones survive.
  const std::vector<Case> cases = {
      {"\"'a'\"", "a"}, {"'\"a\"'", "\"a\""}, {"\"a # b\"", "\"a"}, {"\"", "\""},
      {"'", "'"},       {"a#b", "a#b"},       {"#lead", "#lead"},   {"  x  ", "x"},
      {"\" x \"", "x"}, {"x # c # d", "x"},   {"\"\"", ""},         {"\u00A0x\u3000", "x"},
      {"\t'q'\t", "q"}, {" #only", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scalar_value(c.in), c.want) << c.in;
}

TEST(FrontMatterTest, ListItemSequence) {
  // The called function must move the view past what it has read, or the loop would never end.
  // Taking the view by value leaves the caller's own untouched.
  const auto items = [](std::string_view inner) {
    std::vector<std::string> out;
    while (auto item = next_front_matter_list_item(inner)) out.push_back(*item);
    EXPECT_FALSE(next_front_matter_list_item(inner).has_value());
    return out;
  };
  // A blank item between commas is skipped and does not end the sequence.
  EXPECT_EQ(items("a, 'b' ,, c # note"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(items(""), std::vector<std::string>{});
  EXPECT_EQ(items(",,"), std::vector<std::string>{});
  EXPECT_EQ(items("x,"), std::vector<std::string>{"x"});
}

TEST(ProjectStatusTest, ParsesTheVocabulary) {
  struct Case {
    std::string in;
    std::optional<ProjectStatus> want;
  };
  // The parts of on-hold may be joined by a hyphen, an underscore or nothing, but not by a space.
  // An unknown word gives nullopt, not a default status.
  const std::vector<Case> cases = {
      {" On_Hold ", ProjectStatus::OnHold},
      {"on-hold", ProjectStatus::OnHold},
      {"ONHOLD", ProjectStatus::OnHold},
      {"planning", ProjectStatus::Planning},
      {"Active", ProjectStatus::Active},
      {"\tdone\n", ProjectStatus::Done},
      {"ARCHIVED", ProjectStatus::Archived},
      {"paused", std::nullopt},
      {"on hold", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_project_status(c.in), c.want) << c.in;

  // This list is kept by hand, so a new status is tested for its round trip only once it is added
  // here.
  for (const auto status : {ProjectStatus::Planning, ProjectStatus::Active, ProjectStatus::OnHold,
                            ProjectStatus::Done, ProjectStatus::Archived}) {
    EXPECT_EQ(parse_project_status(project_status_word(status)), status);
  }
  EXPECT_EQ(project_status_word(ProjectStatus::OnHold), "on-hold");
}

TEST(DocumentKindTest, NormalizesKnownKinds) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {" Deliverable ", "deliverable"},
      {"TASKS", "tasks"},
      {"note", "note"},
      {"Person", "person"},
      {"notes", std::nullopt},
      {"", std::nullopt},
      {"index", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_doc_type(c.in), c.want) << c.in;
  // Holds the table to its own normal form: a kind listed with a capital letter would come back
  // changed and fail.
  for (const auto kind : kDocumentKinds) EXPECT_EQ(normalize_doc_type(kind), std::string(kind));
}

TEST(WikiBracketsTest, StripsOnePairOfDoubleBrackets) {
  struct Case {
    std::string in, want;
  };
  // Brackets come off only when both ends have them, and the ends are not matched to each other,
  // so "[[a]] [[b]]" becomes "a]] [[b".
  const std::vector<Case> cases = {
      {"  [[ Plan ]]  ", "Plan"}, {"[[]]", ""},     {"[[Plan", "[[Plan"},
      {" Plan]] ", "Plan]]"},     {"[[x]]", "x"},   {"[x]", "[x]"},
      {"[[a]] [[b]]", "a]] [[b"}, {"Plan", "Plan"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_wiki_brackets(c.in), c.want) << c.in;
}

class ArchivedProjectTest : public test::TempDirTest {};

TEST_F(ArchivedProjectTest, ReadsTheStatusOfProjectFile) {
  struct Case {
    std::string name;
    std::optional<std::string> project_md;
    bool archived;
  };
  // The cleaned scalar must be exactly "archived", so "Archived" fails here although
  // parse_project_status ignores case. One invalid byte in the title is enough to make the whole
  // file count as not archived.
  const std::vector<Case> cases = {
      {"plain", "---\ntitle: P\nstatus: archived\n---\n", true},
      {"comment after the status", "---\nstatus: archived # since May\n---\n", true},
      {"crlf", "---\r\nstatus:  archived\r\n---\r\n", true},
      {"status as a list item", "---\nstatus:\n  - archived\n---\n", false},
      {"capital letter", "---\nstatus: Archived\n---\n", false},
      {"active", "---\nstatus: active\n---\n", false},
      {"no front matter", "status: archived\n", false},
      {"not utf-8", "---\nstatus: archived\ntitle: \xFF\n---\n", false},
      {"missing file", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto folder = dir() / c.name;
    std::filesystem::create_directories(folder);
    if (c.project_md) test::write_file(folder / "_project.md", *c.project_md);
    EXPECT_EQ(folder_is_archived_project(folder), c.archived) << c.name;
  }
  // A directory can bear the file's name; the answer must then be false, not an exception.
  std::filesystem::create_directories(dir() / "dir-as-file" / "_project.md");
  EXPECT_FALSE(folder_is_archived_project(dir() / "dir-as-file"));
}

}  // namespace
}  // namespace mvl
