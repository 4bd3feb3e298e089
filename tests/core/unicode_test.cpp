/*
 * Checks the Unicode layer from bytes upwards: decoding and encoding UTF-8, positions in a text,
 * character classes, case mapping and normal forms. Ill-formed bytes are followed through several
 * of these, since decoding, lossy conversion, lower-casing and normalization all have to turn them
 * into U+FFFD and not fail. The larger tests are tables whose rows run through the same checks.
 * Where two functions differ only in a special case, such as the final sigma, both are called on
 * the same text.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace u = mvl::unicode;

namespace {

// Relies on decode_next to move pos past what it has read, even for an ill-formed byte; otherwise
// the loop would not end.
std::vector<char32_t> decode_all(std::string_view bytes) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) out.push_back(u::decode_next(bytes, pos));
  return out;
}

}  // namespace

TEST(Utf8, DecodesIllFormedInputByMaximalSubparts) {
  constexpr char32_t R = u::kReplacementChar;
  struct Case {
    std::string bytes;
    std::vector<char32_t> chars;
  };
  // A lead byte limits what may follow it. After F0 the second byte must be at least 90, so F0 80
  // 80 breaks up at once into three errors; ED allows at most 9F and F4 at most 8F. E2 82 is a
  // proper beginning that merely stops, hence a single replacement. One literal is split in two
  // because the "b" would otherwise be read as a further digit of the hex escape.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\xC5\xBC", {U'a', U'ż'}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80x", {0x1F600, U'x'}},
      {"\xF0\x80\x80", {R, R, R}},  // overlong lead: each byte alone
      {"\xE2\x82", {R}},            // truncated sequence: one replacement
      {"\xED\xA0\x80", {R, R, R}},  // encoded surrogate
      {"\xC0\xAF", {R, R}},         // overlong two-byte form
      {"a\xF4\x90"
       "b",
       {U'a', R, R, U'b'}},  // above U+10FFFF
      {"\xFF", {R}},
      {"\xF0\x9F\x98", {R}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.chars) << c.bytes;
    // Validity is derived from the expected characters. This holds as long as no row contains a
    // correctly encoded U+FFFD, which would be valid and yet be found here.
    const bool valid = std::find(c.chars.begin(), c.chars.end(), R) == c.chars.end();
    EXPECT_EQ(u::is_valid_utf8(c.bytes), valid) << c.bytes;
  }
}

TEST(Utf8, LossyConversionAndEncoding) {
  EXPECT_EQ(u::lossy_utf8("ok \xC5\xBC"), "ok \xC5\xBC");
  // F4 and 90 are replaced one by one, the cut-off E2 82 as a whole.
  EXPECT_EQ(u::lossy_utf8("a\xF4\x90"
                          "b\xE2\x82"),
            "a\uFFFD\uFFFDb\uFFFD");
  // A long ASCII run around a bad byte (the fast path must not skip it).
  const std::string run(20, 'x');
  EXPECT_EQ(u::lossy_utf8(run + "\x80" + run), run + "\uFFFD" + run);
  EXPECT_FALSE(u::is_valid_utf8(run + "\x80" + run));

  EXPECT_EQ(u::encode_utf8(U'ł'), "ł");
  EXPECT_EQ(u::encode_utf8(0x1F600), "\xF0\x9F\x98\x80");
  // Surrogates and values above U+10FFFF have no UTF-8 form, so the replacement character is
  // encoded.
  EXPECT_EQ(u::encode_utf8(0xD800), "\uFFFD");
  EXPECT_EQ(u::encode_utf8(0x110000), "\uFFFD");
}

TEST(Utf8, CountsAndOffsets) {
  const std::string text = "zażółć😀";
  // Six letters and one emoji, in 14 bytes.
  EXPECT_EQ(u::char_count(text), 7u);
  EXPECT_EQ(u::byte_offset_of_char(text, 3), 4u);  // "zaż"
  // An index past the last character gives the size of the text.
  EXPECT_EQ(u::byte_offset_of_char(text, 99), text.size());
  EXPECT_TRUE(u::is_char_boundary(text, 2));
  // "ż" takes bytes 2 and 3, so offset 3 is inside it.
  EXPECT_FALSE(u::is_char_boundary(text, 3));

  std::vector<std::pair<char32_t, std::size_t>> seen;
  for (auto it = u::CodePoints("aż😀").begin(); it != u::CodePoints("aż😀").end(); ++it)
    seen.emplace_back(*it, it.offset());
  // Offsets count bytes: "a" takes one and "ż" two, which puts the emoji at 3.
  const std::vector<std::pair<char32_t, std::size_t>> want = {{U'a', 0}, {U'ż', 1}, {0x1F600, 3}};
  EXPECT_EQ(seen, want);
}

TEST(CharClasses, Table) {
  struct Case {
    char32_t c;
    bool alpha, numeric, space, control, punct, mark;
    const char* category;
  };
  // The classes may overlap or part from the category. The Roman numeral is both alphabetic and
  // numeric, and tab is both space and control. U+0903 is a mark by category (Mc) but counts as
  // alphabetic and not as a combining mark, unlike U+0301. The zero-width space is in none of the
  // classes, and neither are currency and math signs.
  const std::vector<Case> cases = {
      {U'a', true, false, false, false, false, false, "Ll"},
      {U'Ż', true, false, false, false, false, false, "Lu"},
      {U'ß', true, false, false, false, false, false, "Ll"},
      {U'я', true, false, false, false, false, false, "Ll"},
      {U'中', true, false, false, false, false, false, "Lo"},
      {U'7', false, true, false, false, false, false, "Nd"},
      {U'٣', false, true, false, false, false, false, "Nd"},
      {U'²', false, true, false, false, false, false, "No"},
      {U'Ⅻ', true, true, false, false, false, false, "Nl"},
      {U' ', false, false, true, false, false, false, "Zs"},
      {0x00A0, false, false, true, false, false, false, "Zs"},
      {0x3000, false, false, true, false, false, false, "Zs"},
      {0x200B, false, false, false, false, false, false, "Cf"},
      {U'\t', false, false, true, true, false, false, "Cc"},
      {0x0085, false, false, true, true, false, false, "Cc"},
      {0x009F, false, false, false, true, false, false, "Cc"},
      {U'!', false, false, false, false, true, false, "Po"},
      {U'_', false, false, false, false, true, false, "Pc"},
      {U'«', false, false, false, false, true, false, "Pi"},
      {U'$', false, false, false, false, false, false, "Sc"},
      {U'+', false, false, false, false, false, false, "Sm"},
      {0x0301, false, false, false, false, false, true, "Mn"},
      {0x0903, true, false, false, false, false, false, "Mc"},
      {0x0378, false, false, false, false, false, false, "Cn"},
  };
  for (const auto& c : cases) {
    // All rows share the checks below, so the trace names the code point of the row that failed.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(u::is_alphabetic(c.c), c.alpha);
    EXPECT_EQ(u::is_numeric(c.c), c.numeric);
    // Has no column of its own, being the union of the other two.
    EXPECT_EQ(u::is_alphanumeric(c.c), c.alpha || c.numeric);
    EXPECT_EQ(u::is_whitespace(c.c), c.space);
    EXPECT_EQ(u::is_control(c.c), c.control);
    EXPECT_EQ(u::is_punctuation(c.c), c.punct);
    EXPECT_EQ(u::is_combining_mark(c.c), c.mark);
    EXPECT_EQ(u::general_category_name(u::general_category(c.c)), c.category);
  }
}

TEST(CaseMapping, SingleCharacters) {
  // One character may become two, so the mapping is a string; lower_first keeps just the first
  // code point and loses the dot.
  EXPECT_EQ(u::lower_mapping(0x0130), "i\u0307");
  EXPECT_EQ(u::lower_first(0x0130), U'i');
  EXPECT_EQ(u::lower_mapping(U'Ł'), "ł");
  EXPECT_EQ(u::lower_mapping(U'Σ'), "σ");
  EXPECT_EQ(u::lower_mapping(U'ß'), "ß");
  EXPECT_EQ(u::lower_mapping(U'7'), "7");
  EXPECT_EQ(u::lower_mapping(0x10400), "\U00010428");  // Deseret, outside the BMP
}

TEST(CaseMapping, WholeTexts) {
  EXPECT_EQ(u::to_lower("ZAŻÓŁĆ Gęślą"), "zażółć gęślą");
  EXPECT_EQ(u::to_lower("ΟΔΟΣ ΟΔΟΣ"), "οδος οδος");  // final sigma
  // Each character is mapped without its neighbours, so the last sigma stays "σ", where to_lower
  // writes "ς".
  EXPECT_EQ(u::to_lower_per_char("ΟΔΟΣ"), "οδοσ");
  EXPECT_EQ(u::to_lower("\u0130stanbul"), "i\u0307stanbul");
  // Upper-casing can lengthen a text: "ß" becomes two letters.
  EXPECT_EQ(u::to_upper("straße"), "STRASSE");
  EXPECT_EQ(u::to_upper("zażółć"), "ZAŻÓŁĆ");
  EXPECT_EQ(u::to_lower("ABC"), "abc");
  EXPECT_EQ(u::to_lower("A\xFF"), "a\uFFFD");
}

TEST(Normalization, Forms) {
  const std::string composed = "\u00E9";     // é
  const std::string decomposed = "e\u0301";  // e + combining acute
  EXPECT_EQ(u::normalize(decomposed, u::NormalForm::Nfc), composed);
  EXPECT_EQ(u::normalize(composed, u::NormalForm::Nfd), decomposed);
  EXPECT_EQ(u::normalize("\uFB01", u::NormalForm::Nfc), "\uFB01");  // ﬁ ligature kept
  // The compatibility forms replace the ligature by plain letters, and the circled digit below by
  // "1"; the canonical forms keep such characters.
  EXPECT_EQ(u::normalize("\uFB01", u::NormalForm::Nfkc), "fi");
  EXPECT_EQ(u::normalize("\u2460", u::NormalForm::Nfkd), "1");
  EXPECT_EQ(u::normalize("\uAC00", u::NormalForm::Nfd), "\u1100\u1161");  // Hangul
  EXPECT_EQ(u::normalize("\u1100\u1161", u::NormalForm::Nfc), "\uAC00");
  EXPECT_EQ(u::normalize("plain", u::NormalForm::Nfkd), "plain");
  // The bad byte is replaced and the text before it is kept.
  EXPECT_EQ(u::normalize("e\xFF", u::NormalForm::Nfc), "e\uFFFD");

  EXPECT_TRUE(u::is_normalized(composed, u::NormalForm::Nfc));
  EXPECT_FALSE(u::is_normalized(composed, u::NormalForm::Nfd));
  EXPECT_FALSE(u::is_normalized(decomposed, u::NormalForm::Nfc));
  // The ligature would change under this form, so it is not normalized, though Nfc leaves it
  // alone.
  EXPECT_FALSE(u::is_normalized("\uFB01", u::NormalForm::Nfkc));
}
