/*
 * Pins down how texts are cut, trimmed, filtered, folded and listed, mostly with Polish letters,
 * emoji and other multi-byte input. Functions that return a value are compared directly, while
 * those that append to a caller's string go through one helper or a local string that already
 * holds a character. The tests share no state. The expected texts also draw the line between close
 * relatives, such as a filter that drops a character and one that puts a space in its place.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace mvl;

namespace {

// Turns an appending function into one whose result can be compared. The expected texts below all
// start with the bracket, so a function that cleared or assigned out would fail.
template <typename F>
std::string pushed(F push, std::string_view text) {
  std::string out = "[";  // appends, never replaces
  push(text, out);
  return out;
}

}  // namespace

TEST(TextCutting, TakeAndSkipChars) {
  // Counts are in code points, not bytes: "zaż" is 3 characters in 4 bytes.
  EXPECT_EQ(take_chars("zażółć", 3), "zaż");
  EXPECT_EQ(take_chars("zażółć", 0), "");
  EXPECT_EQ(take_chars("zażółć", 10), "zażółć");
  EXPECT_EQ(take_chars("😀😀", 1), "😀");
  EXPECT_EQ(skip_chars("zażółć", 4), "łć");
  EXPECT_EQ(skip_chars("zażółć", 6), "");
  // A count past the end gives an empty text, just as the exact length does.
  EXPECT_EQ(skip_chars("zażółć", 60), "");
  EXPECT_EQ(skip_chars("zażółć", 0), "zażółć");
}

TEST(TextCutting, TruncateUtf16) {
  // With 119 units used, one is left: "ż" takes one UTF-16 unit, though two bytes in UTF-8, and
  // fits, while an emoji would have to be split.
  const std::string a119(119, 'a');
  EXPECT_EQ(truncate_utf16_120(a119 + "😀b"), a119);  // the emoji needs 2 units
  EXPECT_EQ(truncate_utf16_120(std::string(200, 'a')), std::string(120, 'a'));
  EXPECT_EQ(truncate_utf16_120(a119 + "żb"), a119 + "ż");
  std::string emoji60;
  for (int i = 0; i < 60; ++i) emoji60 += "😀";
  EXPECT_EQ(truncate_utf16_120(emoji60 + "x"), emoji60);  // exactly 120 units
  EXPECT_EQ(truncate_utf16_120(""), "");
}

TEST(TextCutting, TrimAndSplitWhitespace) {
  EXPECT_EQ(trim_whitespace("\u00A0 \t a b\u3000\n"), "a b");
  EXPECT_EQ(trim_whitespace(" \u2003 "), "");
  EXPECT_EQ(trim_start_whitespace("  ż "), "ż ");
  EXPECT_EQ(trim_end_whitespace("  ż "), "  ż");
  EXPECT_EQ(trim_whitespace("\u200Bx"), "\u200Bx");  // zero-width space is no white space
  const std::vector<std::string_view> want = {"a", "bż", "c"};
  EXPECT_EQ(split_whitespace("  a\u00A0bż\n\tc "), want);
  EXPECT_TRUE(split_whitespace(" \n ").empty());
  // Inner runs become one plain space, even where they mix kinds of white space, and the runs at
  // both ends vanish.
  EXPECT_EQ(collapse_whitespace("  a\u00A0 b\n\n\tc "), "a b c");
  EXPECT_EQ(collapse_whitespace("\u3000"), "");
  EXPECT_TRUE(is_blank(" \u2003\n"));
  EXPECT_FALSE(is_blank("\u200B"));
  // The ASCII forms leave other white space in place.
  EXPECT_EQ(trim_ascii_whitespace("\f\v a\u00A0 \r\n"), "a\u00A0");
  EXPECT_EQ(trim_ascii_whitespace(" \t "), "");
}

TEST(TextClasses, KeepingAndReplacing) {
  // The space, the slash and the non-ASCII "é" are dropped without a substitute.
  EXPECT_EQ(take_id_chars("ab c/d-é_1", 80), "abcd-_1");
  EXPECT_EQ(take_id_chars("a b", 2), "ab");  // n counts kept characters
  EXPECT_EQ(take_id_chars("abc", 0), "");
  EXPECT_EQ(keep_name_chars("Projekt: Ala/2"), "Projekt Ala2");
  EXPECT_EQ(keep_name_chars("Zażółć ٣²-_!"), "Zażółć ٣²-_");
  // Here a rejected character leaves a space behind, where keep_name_chars drops it.
  EXPECT_EQ(pushed(push_name_safe_chars, "a/b:c"), "[a b c");
  EXPECT_EQ(pushed(push_name_safe_chars, "ß.я"), "[ß я");
  EXPECT_EQ(pushed(push_without_control_chars, "a\tb\nc"), "[a b c");
  EXPECT_EQ(pushed(push_without_control_chars, "a\u0085b"), "[a b");
  // U+007F counts as a control character, the no-break space does not.
  EXPECT_EQ(pushed(push_without_control_chars, "a\u00A0b\x7F"), "[a\u00A0b ");
}

TEST(TextPolish, FoldingAndSlugs) {
  EXPECT_EQ(fold_polish_keep_case("Łódź"), "Lodz");
  // Folding is limited to the Polish letters, so "ü", "é" and "ß" stay.
  EXPECT_EQ(fold_polish_keep_case("ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż üéß"), "ACELNOSZZ acelnoszz üéß");
  EXPECT_EQ(pushed(push_folded_lowercase, "ŻÓŁW"), "[zolw");
  EXPECT_EQ(pushed(push_folded_lowercase, "Ü\u0130-X"), "[üi-x");  // first char of i + U+0307
  EXPECT_EQ(pushed(push_slug_chars, "Zażółć Gęślą!"), "[zazolc-gesla-");
  EXPECT_EQ(pushed(push_slug_chars, "Straße"), "[straße");
  // Each rejected character gives its own hyphen; runs are not merged, and one at the end stays,
  // as in "gesla-".
  EXPECT_EQ(pushed(push_slug_chars, "a, b"), "[a--b");
  EXPECT_EQ(pushed(push_slug_chars, "\u0130x"), "[i-x");  // U+0307 is no alphanumeric
  EXPECT_EQ(pushed(push_slug_chars, "Привет٣"), "[привет٣");
  std::string one;
  push_slug_char(U'.', one);
  // The single-character form does not fold: "ż" stays, where push_slug_chars writes "z".
  push_slug_char(U'ż', one);
  EXPECT_EQ(one, "-ż");
}

TEST(TextNames, BareMdName) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // An accepted name has something before a lower-case ".md", does not start with a dot and holds
  // neither kind of slash.
  const std::vector<Case> cases = {
      {"2024-05-01-idea.md", true},
      {"a.md", true},
      {".md", false},
      {"notes/x.md", false},
      {"a\\b.md", false},
      {"x.markdown", false},
      {"", false},
      {"a.MD", false},
      {".hidden.md", false},
      {"md", false},
      {"x.md.txt", false},
  };
  for (const auto& c : cases) {
    const auto got = as_bare_md_name(c.name);
    EXPECT_EQ(got.has_value(), c.accepted) << c.name;
    if (got) {
      EXPECT_EQ(*got, c.name);
    }
  }
}

TEST(TextDigits, HexAndNumbers) {
  std::string out = "k";
  const std::uint8_t bytes[] = {0x0A, 0xFF};
  push_hex_bytes(bytes, out);
  EXPECT_EQ(out, "k0aff");
  out.clear();
  // The length is given because the literal starts with a zero byte, at which a plain C string
  // would end.
  push_hex_bytes(std::string_view("\x00\x7f", 2), out);
  EXPECT_EQ(out, "007f");

  // INT32_MIN has no positive counterpart in 32 bits, so negating it before printing would
  // overflow.
  const std::int32_t numbers[] = {3, -12, 0, INT32_MIN};
  const std::vector<std::string> want = {"3", "-12", "0", "-2147483648"};
  EXPECT_EQ(ints_to_strings(numbers), want);
}

TEST(TextDigits, ClockHexDigits) {
  std::string out = "x";
  push_clock_hex_digits(0, out);
  EXPECT_EQ(out, "x");
  push_clock_hex_digits(32, out);
  ASSERT_EQ(out.size(), 33u);
  // The search starts at 1 to pass over the "x" that was there before.
  EXPECT_EQ(out.find_first_not_of("0123456789abcdef", 1), std::string::npos);
}

TEST(TextLists, PathextExtensions) {
  struct Case {
    std::string value;
    std::vector<std::string> want;
  };
  // Blank parts and parts without a leading dot, such as "bat", are skipped; the others are
  // trimmed and put in lower case, beyond ASCII too.
  const std::vector<Case> cases = {
      {".COM;.EXE; ;bat;.Bat ", {".com", ".exe", ".bat"}},
      {"", {}},
      {";;", {}},
      {" .PS1 ;", {".ps1"}},
      {".ŻÓŁ", {".żół"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Each call takes its part off the front of this view, and the loop ends when a call returns
    // nothing.
    std::string_view rest = c.value;
    while (auto ext = next_pathext_extension(rest)) got.push_back(*ext);
    EXPECT_EQ(got, c.want) << c.value;
  }
}
