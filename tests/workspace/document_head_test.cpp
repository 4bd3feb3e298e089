/*
 * Checks the helpers that take a bounded head of a file and pull a first line, a date, an excerpt
 * or a person's name out of text. Tests that touch the disk derive from DocumentHeadTest and write
 * under its dir(), while the string helpers run as plain tests, mostly over tables of input and
 * expected result. The table loops print the row's name or text on failure, so a row needs one
 * that tells it apart.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_env.h"
#include "workspace/document_head.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class DocumentHeadTest : public test::TempDirTest {};

// The head stops before the first character that is not whole and valid within 16384 bytes. In the
// second row 16383 letters leave one byte of room for the two-byte "ł", so the head is 16383 bytes
// long. In the third the lone byte \xb3 at offset 100 ends it there.
TEST_F(DocumentHeadTest, FileHeadIsAtMost16KiBOfValidText) {
  struct Case {
    const char* name;
    std::string bytes;
    // A new row must give a size, as the loop dereferences it without asking.
    std::optional<std::size_t> size;
  } cases[] = {
      {"ascii", std::string(20000, 'a'), 16384},
      {"split two-byte character", std::string(16383, 'a') + "ł" + "tail", 16383},
      {"single-byte encoding", std::string(100, 'a') + "\xb3" + "rest", 100},
      {"empty", "", 0},
      {"short Polish", "Zażółć", std::string("Zażółć").size()},
  };
  for (const Case& c : cases) {
    const fs::path file = dir() / c.name;
    write_file(file, c.bytes);
    const auto head = read_file_head(file);
    ASSERT_TRUE(head.has_value()) << c.name;
    EXPECT_EQ(head->size(), *c.size) << c.name;
    EXPECT_EQ(*head, c.bytes.substr(0, *c.size)) << c.name;
  }
  // A missing path and a folder give no value, which keeps them apart from an empty file, whose
  // head is an empty string.
  EXPECT_FALSE(read_file_head(dir() / "missing").has_value());
  EXPECT_FALSE(read_file_head(dir()).has_value());
}

// A closed front matter block is passed over, then blank lines and quote lines starting with ">".
// An unclosed block is ordinary text, so its "---" is the answer, and text with nothing left gives
// an empty string.
TEST(DocumentHead, FirstContentLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"---\nauthor: x\n---\n\n> quoted\n\nFirst real line\nmore", "First real line"},
      {"---\r\nauthor: x\r\n---\r\n\r\nFirst\r\nmore", "First"},
      {"# Title\nbody", "# Title"},
      {"---\nunclosed\nline", "---"},
      {"  \n> a\n>b\n", ""},
      {"", ""},
      {"---\nk: v\n--- rest of closing\nbody", "rest of closing"},
      {"\xEF\xBB\xBF---\nk: v\n---\n# Title", "# Title"},  // a byte-order mark
      {"\xEF\xBB\xBF# Title", "# Title"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_content_line(c.text), c.line) << c.text;
}

// The date has to come first, after blanks at most, and has to exist in the calendar: 2024-02-29
// passes, 2025-02-30 does not. Separators between date and label are dropped, but in ": - Beta"
// the hyphen stays. An empty label becomes "Kamień milowy".
TEST(DocumentHead, DatesAndMilestoneLabels) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
    std::string label;
  } cases[] = {
      {"2025-06-30 — Beta release", "2025-06-30", "Beta release"},
      {"2025-06-30: - Beta", "2025-06-30", "- Beta"},
      {"2025-06-30", "2025-06-30", "Kamień milowy"},
      {"  2025-03-01 Launch ", "2025-03-01", "Launch"},
      {"2025-03-01T10:00", "2025-03-01", "T10:00"},
      {"2025-3-1", "2025-03-01", "Kamień milowy"},
      {"2025-02-30", std::nullopt, ""},
      {"someday", std::nullopt, ""},
      {"later 2025-03-01", std::nullopt, ""},
      {"2024-02-29 –·: leap", "2024-02-29", "leap"},
  };
  for (const Case& c : cases) {
    const auto day = parse_day(c.text);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(day.has_value(), c.date.has_value()) << c.text;
    if (!day) continue;
    EXPECT_EQ(format_day(day->first), *c.date) << c.text;
    EXPECT_EQ(day->second, c.label) << c.text;
  }
  // Byte 10 inside a character: the whole text is the candidate.
  EXPECT_FALSE(parse_date_prefix("2025-03-0ł").has_value());
}

TEST(DocumentHead, ExcerptsCountsAndNames) {
  EXPECT_EQ(one_line_excerpt("  a\nb\r\nc  "), "a b\r c");
  // This is 95 characters long. The cut falls near the blank after the 89 letters, and no blank is
  // left before the ellipsis.
  const std::string long_text = std::string(89, 'x') + " ż" + "yyyy";
  EXPECT_EQ(one_line_excerpt(long_text), std::string(89, 'x') + "…");

  EXPECT_EQ(normalize_name("  @@Jan "), "jan");
  EXPECT_EQ(normalize_name("@"), "");
  EXPECT_EQ(identity_aliases("Jan Kowalski", "Jan.Kowalski@example.com"),
            (std::vector<std::string>{"jan kowalski", "jan.kowalski@example.com", "jan.kowalski"}));
  // Unlike the aliases, this list holds the first word of the name and leaves out the full
  // address.
  EXPECT_EQ(assignee_names("Jan Kowalski", "jan.kowalski@example.com"),
            (std::vector<std::string>{"jan kowalski", "jan", "jan.kowalski"}));
  EXPECT_EQ(identity_aliases("a@b.c", "a@b.c"), (std::vector<std::string>{"a@b.c", "a"}));
  EXPECT_TRUE(identity_aliases(std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(is_me("@Jan ", {"jan"}));
  // "@" normalizes to an empty name, which must not match even an empty alias.
  EXPECT_FALSE(is_me("@", {""}));
  EXPECT_FALSE(is_me("jan", {}));
}

// a.md and B.md make up the count. The hidden file, the upper-case extension, the file one level
// down and the folder named dir.md add nothing.
TEST_F(DocumentHeadTest, CountsMarkdownEntriesOfOneFolder) {
  write_file(dir() / "f/a.md", "");
  write_file(dir() / "f/B.md", "");
  write_file(dir() / "f/.hidden.md", "");
  write_file(dir() / "f/c.MD", "");
  write_file(dir() / "f/sub/d.md", "");
  fs::create_directories(dir() / "f/dir.md");
  EXPECT_EQ(count_markdown_entries(dir() / "f"), 2u);
  EXPECT_EQ(count_markdown_entries(dir() / "missing"), 0u);
}

}  // namespace
}  // namespace mvl
