/*
 * Checks how a text is cut into chunks and how each chunk gets its identity. chunk_text first cuts
 * at headings, then splits a long section into overlapping windows, and the expected offsets count
 * bytes of the input, not characters. Its chunks go on to chunk_source_uuids, which hashes the
 * file path, the chunk's number and its whitespace-folded text. The folding tests therefore guard
 * the identities too: a change in normalize_whitespace would give unchanged files new ones.
 */
#include "index/chunk.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mvl {
namespace {

// The offsets span the section as it was cut, while the text is trimmed. "plain text\nsecond
// line\n" runs from 0 to 23, its last newline included, yet the text stops before that newline.
struct Expected {
  std::string heading;
  // Title of the nearest level-one heading, empty when none came before. The chunk of "## Detail"
  // below "# Intro" has the section "Intro"; a leading "## Sub" has none.
  std::string section;
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
};

struct ChunkCase {
  const char* name;
  std::string input;
  std::vector<Expected> expected;
};

class ChunkCases : public ::testing::TestWithParam<ChunkCase> {};

// Numbers must be dense from 0 in the order of the text, so a chunk's ord equals its index here.
TEST_P(ChunkCases, CutsSectionsAtHeadings) {
  const ChunkCase& c = GetParam();
  std::vector<Chunk> chunks = chunk_text(c.input);
  // A wrong count ends the test at once, since the loop would otherwise index past the expected
  // list.
  ASSERT_EQ(chunks.size(), c.expected.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].ord, i);
    EXPECT_EQ(chunks[i].heading, c.expected[i].heading);
    EXPECT_EQ(chunks[i].section, c.expected[i].section);
    EXPECT_EQ(chunks[i].text, c.expected[i].text);
    EXPECT_EQ(chunks[i].char_start, c.expected[i].start);
    EXPECT_EQ(chunks[i].char_end, c.expected[i].end);
  }
}

// A heading may be indented, may lack the blank after its hashes and may have more than six of
// them, but hashes without a title stay text. Offsets of neighbouring sections meet without a gap:
// the indented "  ###Deep" starts at byte 2, indent included, where the chunk before it ends. A
// blank section yields no chunk and uses up no number, so in the last case the first chunk starts
// at byte 3 with ord 0. The name of a case becomes part of the test name, so it must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Chunking, ChunkCases,
    ::testing::Values(
        ChunkCase{"Empty", "", {}}, ChunkCase{"WhiteSpaceOnly", " \t\n\u00a0\n  ", {}},
        ChunkCase{
            "NoHeading", "plain text\nsecond line\n", {{"", "", "plain text\nsecond line", 0, 23}}},
        ChunkCase{"IntroDetail",
                  "# Intro\nabc\n## Detail\nxyz",
                  {{"Intro", "Intro", "# Intro\nabc", 0, 12},
                   {"Detail", "Intro", "## Detail\nxyz", 12, 25}}},
        ChunkCase{"TextBeforeFirstHeading",
                  "preface\n# Top\nbody\n",
                  {{"", "", "preface", 0, 8}, {"Top", "Top", "# Top\nbody", 8, 19}}},
        ChunkCase{
            "LevelTwoBeforeAnyLevelOne", "## Sub\ntext\n", {{"Sub", "", "## Sub\ntext", 0, 12}}},
        ChunkCase{"IndentedHeadingWithoutBlank",
                  "a\n  ###Deep\nb",
                  {{"", "", "a", 0, 2}, {"Deep", "", "###Deep\nb", 2, 13}}},
        ChunkCase{"LoneHashesAreText", "# T\n#\n##  \nx", {{"T", "T", "# T\n#\n##  \nx", 0, 12}}},
        ChunkCase{"CrLfTitleAndTrailingHashes",
                  "# A\r\nx\r\n## B ##\r\ny",
                  {{"A", "A", "# A\r\nx", 0, 8}, {"B ##", "A", "## B ##\r\ny", 8, 18}}},
        ChunkCase{"SevenHashesAreAHeading",
                  "x\n####### Seven\n",
                  {{"", "", "x", 0, 2}, {"Seven", "", "####### Seven", 2, 16}}},
        ChunkCase{"LevelOneResetsSection",
                  "# One\na\n## Two\nb\n# Three\nc",
                  {{"One", "One", "# One\na", 0, 8},
                   {"Two", "One", "## Two\nb", 8, 17},
                   {"Three", "Three", "# Three\nc", 17, 26}}},
        ChunkCase{"BlankSectionTakesNoOrd", " \n\n# A\nx", {{"A", "A", "# A\nx", 3, 8}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The limit is inclusive: a second window appears only from one byte more.
TEST(ChunkWindows, SectionOfExactlyMaxBytesIsOneChunk) {
  std::string text(kChunkMaxBytes, 'a');
  auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].char_end, kChunkMaxBytes);
}

// The filler brings the text to 4001 bytes, one over a window. The next window starts 600 bytes
// before the end of the last, 4000 - 600 = 3400, and both carry the heading of their section.
TEST(ChunkWindows, LongSectionIsCutIntoOverlappingWindows) {
  std::string head = "# H\n";
  std::string text = head + std::string(4001 - head.size(), 'a');
  auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].char_start, 0u);
  EXPECT_EQ(chunks[0].char_end, 4000u);
  EXPECT_EQ(chunks[1].char_start, 3400u);
  EXPECT_EQ(chunks[1].char_end, 4001u);
  EXPECT_EQ(chunks[1].heading, "H");
  EXPECT_EQ(chunks[1].section, "H");
}

TEST(ChunkWindows, WindowEndsAfterAMultiByteCharacter) {
  // 3999 bytes of 'a', then a 2-byte character across byte 4000.
  std::string text = std::string(3999, 'a') + "\xc5\xbc" + std::string(1000, 'b');
  auto chunks = chunk_text(text);
  ASSERT_GE(chunks.size(), 2u);
  // The cut at 4000 would split the character, so the window grows by one byte. The next start is
  // counted from this real end: 4001 - 600 = 3401.
  EXPECT_EQ(chunks[0].char_end, 4001u);
  EXPECT_EQ(chunks[0].text.substr(3999), "\xc5\xbc");
  // The step back lands on a boundary too.
  EXPECT_EQ(chunks[1].char_start, 3401u);
  EXPECT_EQ(chunks.back().char_end, text.size());
}

TEST(ChunkWindows, StepBackIntoAMultiByteCharacterMovesForward) {
  // A 3-byte character over bytes 3399..3401: the step back from 4000 lands
  // on byte 3400 inside it and moves on to 3402.
  std::string text = std::string(3399, 'a') + "\xe2\x82\xac" + std::string(1000, 'b');
  auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].char_end, 4000u);
  EXPECT_EQ(chunks[1].char_start, 3402u);
  EXPECT_EQ(chunks[1].char_end, text.size());
}

// A window's start is not moved by trimming: the one at 6800 is reported there although its first
// letter is at byte 9000.
TEST(ChunkWindows, BlankWindowsYieldNothingAndOrdStaysDense) {
  std::string text = std::string(3000, 'a') + std::string(6000, ' ') + std::string(3000, 'b');
  auto chunks = chunk_text(text);
  ASSERT_FALSE(chunks.empty());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].ord, i);
    EXPECT_FALSE(chunks[i].text.empty());
  }
  // Windows start at 0, 3400, 6800 and 10200; the one at 3400 is blank.
  std::vector<std::uint64_t> starts;
  for (const Chunk& chunk : chunks) starts.push_back(chunk.char_start);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 6800, 10200}));
}

// Unicode blanks such as the no-break space fold like ASCII ones, and a text of blanks alone
// becomes empty.
TEST(NormalizeWhitespace, FoldsRunsAndTrims) {
  EXPECT_EQ(normalize_whitespace("  a \t\n b  "), "a b");
  EXPECT_EQ(normalize_whitespace("\u00a0x\u2003y\u3000"), "x y");
  EXPECT_EQ(normalize_whitespace(" \n "), "");
  EXPECT_EQ(normalize_whitespace("żółw"), "żółw");
}

// The folded text is what chunk identities hash, so it must stay the runs
// that `split_whitespace` cuts, joined by one blank, for any bytes.
TEST(NormalizeWhitespace, SameRunsAsSplitWhitespace) {
  // Broken UTF-8 is among the inputs on purpose. The explicit length keeps the embedded NULs,
  // where a plain literal would stop at the first.
  const std::string cases[] = {"",
                               "a",
                               "\v\f\r\nx",
                               "a\u0085b\u00a0c\u2028d\u200be",
                               "\xff\xfe  \xc3",
                               "x\xe2\x80",
                               "\xe2\x80\x83y",
                               "Zażółć\tgęślą\u3000jaźń \x80\xbf z",
                               std::string("nul\0in\0the middle", 18)};
  for (const std::string& text : cases) {
    std::string joined;
    for (std::string_view piece : split_whitespace(text)) {
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    EXPECT_EQ(normalize_whitespace(text), joined) << text;
  }
}

// The identity is 32 hex digits, the first 16 bytes of the hash. A NUL after the path and after
// the number keeps the fields apart, and the chunk itself comes back with its blanks unfolded.
TEST(ChunkIdentity, UuidIsHeadOfBlake3OfPathOrdAndFoldedText) {
  Chunk chunk;
  chunk.text = "hello   world";
  chunk.ord = 0;
  auto ids = chunk_source_uuids("a.md", {chunk});
  ASSERT_EQ(ids.size(), 1u);
  // b3sum of "a.md\0" "0\0" "hello world"
  EXPECT_EQ(ids[0].source_uuid, "d6f033a30b28447d66a3d46047fa7a62");
  EXPECT_EQ(ids[0].chunk, chunk);
}

TEST(ChunkIdentity, IdentityFollowsTextPathAndOrdOnly) {
  std::string doc = "# A\nsame\n# B\nsame\n";
  auto first = chunk_source_uuids("notes/a.md", chunk_text(doc));
  auto again = chunk_source_uuids("notes/a.md", chunk_text(doc));
  auto moved = chunk_source_uuids("notes/b.md", chunk_text(doc));
  // Extra blank lines and spaces shift the offsets but fold to the same text, "# A same", so both
  // identities must stay.
  auto spaced = chunk_source_uuids("notes/a.md", chunk_text("# A\n\n  same  \n# B\nsame\n"));
  ASSERT_EQ(first.size(), 2u);
  std::set<std::string> all;
  for (auto* list : {&first, &moved}) {
    for (const auto& item : *list) {
      EXPECT_EQ(item.source_uuid.size(), 32u);
      EXPECT_EQ(item.source_uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
      all.insert(item.source_uuid);
    }
  }
  EXPECT_EQ(all.size(), 4u);  // other ord, other file: other identity
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].source_uuid, again[i].source_uuid);
    EXPECT_EQ(first[i].source_uuid, spaced[i].source_uuid);
  }
}

}  // namespace
}  // namespace mvl
