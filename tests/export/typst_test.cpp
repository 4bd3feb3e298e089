/*
 * Checks the Markdown to Typst conversion as plain text, without running a compiler. The first
 * tests fix the preambles, the escaping and the title block; body_of then strips the known
 * preamble so that the table of cases can compare bodies alone. The last test feeds in documents
 * thousands of levels deep and measures size, quote blocks and indentation against
 * kMaxTypstNesting.
 */
#include "export/typst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace mvl {
namespace {

// The body after the preamble of "minimal" (whose marker becomes empty
// without front matter) and the LF of the assembly.
std::string body_of(const std::string& markdown) {
  std::string out = markdown_to_typst(markdown, "minimal");
  std::string head = std::string(typst_preamble("minimal"));
  // The marker is 18 characters long. Its CR LF stays, so with an empty title block the line
  // remains as a blank one.
  head.replace(head.find("// {{TITLE_BLOCK}}"), 18, "");
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out[head.size()], '\n');
  // The extra 1 skips the line feed that joins the preamble to the body.
  return out.substr(head.size() + 1);
}

TEST(TypstPreamble, ByteCountsAndMarkerLine) {
  struct Case {
    const char* id;
    size_t bytes;
    size_t lines;
  };
  for (Case c : {Case{"minimal", 278, 7}, Case{"modern-sans", 277, 7}, Case{"academic", 359, 8},
                 Case{"business-report", 390, 8}, Case{"serif-classic", 287, 7}}) {
    std::string_view p = typst_preamble(c.id);
    EXPECT_EQ(p.size(), c.bytes) << c.id;
    EXPECT_TRUE(p.ends_with("\r\n// {{TITLE_BLOCK}}\r\n")) << c.id;
    size_t crlf = 0;
    // Each comparison adds 0 or 1. Together with the exact byte count, this notices when an editor
    // or checkout changes the line endings.
    for (size_t i = 0; i + 1 < p.size(); ++i) crlf += p[i] == '\r' && p[i + 1] == '\n';
    EXPECT_EQ(crlf, c.lines) << c.id;
    EXPECT_EQ(p.find('\n'), p.find("\r\n") + 1) << c.id;
  }
  // Ids are case-sensitive, and an unknown or empty one falls back to serif-classic.
  EXPECT_EQ(typst_preamble("Minimal"), typst_preamble("serif-classic"));
  EXPECT_EQ(typst_preamble(""), typst_preamble("serif-classic"));
  EXPECT_NE(typst_preamble("minimal"), typst_preamble("serif-classic"));
}

TEST(TypstEscape, TwelveCharacters) {
  EXPECT_EQ(typst_escape("Text with #tag, $5 and a_b"), "Text with \\#tag, \\$5 and a\\_b");
  EXPECT_EQ(typst_escape("#$*<>@[\\]_`~"), "\\#\\$\\*\\<\\>\\@\\[\\\\\\]\\_\\`\\~");
  // These characters matter in Typst only in certain places, so typst_escape leaves them alone;
  // the cases in Body show them escaped where a line or cell begins.
  EXPECT_EQ(typst_escape("/=-+\"ą"), "/=-+\"ą");
}

TEST(MarkdownToTypst, TitleBlock) {
  std::string out = markdown_to_typst("---\ntitle: A_B#1\nauthor: Ann\n---\nHi\n", "academic");
  std::string head(typst_preamble("academic"));
  // The title goes through the text escaping, so "A_B#1" must not open emphasis or code inside the
  // block.
  head.replace(head.find("// {{TITLE_BLOCK}}"), 18,
               "#align(center)[#text(size: 22pt, weight: \"bold\")[A\\_B\\#1]\\\n"
               "#text(size: 12pt)[Ann]]\n#v(1em)\n");
  EXPECT_EQ(out, head + "\nHi\n");

  // An author alone gives no title block; the marker line stays as CR LF.
  std::string only_author = markdown_to_typst("---\nauthor: Ann\n---\n", "x");
  // Read from the left: the end of the last preamble line, the emptied marker line, the joining
  // line feed, and the line feed of the empty body.
  EXPECT_TRUE(only_author.ends_with("9.5pt)\r\n\r\n\n\n")) << only_author;
  // The preamble less its marker, plus the same two line feeds, gives 262.
  EXPECT_EQ(markdown_to_typst("", "minimal").size(), 278 - 18 + 2);
}

TEST(MarkdownToTypst, Body) {
  struct Case {
    const char* md;
    const char* typ;
  };
  // Some results are not a direct mapping. A numbered list becomes "+" items, so its first number
  // is not kept; a short table row is filled with "[]"; HTML tags vanish, and an HTML block goes
  // with its content. "1.5" at the start of a cell and "2." after a hard break get a backslash, as
  // Typst could read them as list markers.
  for (Case c : {
           Case{"= x", "\\= x\n"},
           Case{"/ x", "\\/ x\n"},
           Case{"a = b - c", "a = b - c\n"},
           Case{"# Title", "= Title\n"},
           Case{"### Deep\n\npara", "=== Deep\n\npara\n"},
           Case{"*a* **b** ~~c~~ `d`", "_a_ *b* #strike[c] #raw(\"d\")\n"},
           Case{"`a\"b\\c`", "#raw(\"a\\\"b\\\\c\")\n"},
           Case{"```toml extra\nx = \"y\"\n```",
                "#raw(block: true, lang: \"toml extra\", \"x = \\\"y\\\"\n\")\n"},
           Case{"    code\n", "#raw(block: true, \"code\n\")\n"},
           Case{"- a\n  - b\n- c\n\nafter", "- a\n  - b\n- c\n\nafter\n"},
           Case{"3. x\n4. y", "+ x\n+ y\n"},
           Case{"- a\n\n- b\n\nafter", "- a\n- b\n\nafter\n"},
           Case{"> - a\n> - b", "#quote(block: true)[\n- a\n- b\n\n]\n"},
           Case{"A | B\n--|--\n*x* | `y`",
                "#table(\n  columns: 2,\n  [A],\n  [B],\n  [_x_],\n  [#raw(\"y\")],\n)\n"},
           Case{
               "A | B\n--|--\n-5 | 1.5\nx |",
               "#table(\n  columns: 2,\n  [A],\n  [B],\n  [\\-5],\n  [1\\.5],\n  [x],\n  [],\n)\n"},
           Case{"[site](a\\b.md)", "#link(\"a\\\\b.md\")[site]\n"},
           Case{"![alt](img/p.png \"T\")", "#image(\"img/p.png\")\n"},
           Case{"a  \nb", "a\\\nb\n"},
           Case{"a  \n2. b", "a\\\n2\\. b\n"},
           Case{"a\nb", "a b\n"},
           Case{"- [ ] open\n- [X] done", "- \\[ \\] open\n- \\[X\\] done\n"},
           Case{"<b>x</b>", "x\n"},
           Case{"<div>\nblock\n</div>\n\nafter", "after\n"},
           Case{"---\n---\nbody", "#line(length: 100%)\n\n#line(length: 100%)\n\nbody\n"},
           Case{"***", "#line(length: 100%)\n"},
           // Mended: no comment and no markup from the text.
           Case{"a // b [x](y)", "a \\/\\/ b #link(\"y\")[x]\n"},
           Case{"see https://x.org/*y*/", "see https:\\/\\/x.org\\/_y_\\/\n"},
           Case{"> = not a heading", "#quote(block: true)[\\= not a heading\n\n]\n"},
           Case{"[- x](u)", "#link(\"u\")[\\- x]\n"},
       }) {
    EXPECT_EQ(body_of(c.md), c.typ) << c.md;
  }
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Deep documents stay within the nesting bound: the levels past it are
// flattened, the note says so, and the source grows linearly (twice the
// depth, about twice the source).
TEST(MarkdownToTypst, NestingIsBounded) {
  struct Case {
    std::string name;
    std::function<std::string(std::size_t)> md;
  };
  const Case cases[] = {
      {"list markers", [](std::size_t n) { return repeated("- ", n) + "x\n"; }},
      {"indented lists",
       [](std::size_t n) {
         // Indentation makes this source grow with the square of the depth, so it uses n / 50
         // levels: 300 for n = 15000.
         std::string md;
         for (std::size_t i = 0; i < n / 50; ++i) md += std::string(2 * i, ' ') + "- item\n";
         return md;
       }},
      {"quotes", [](std::size_t n) { return repeated("> ", n) + "deep\n"; }},
      {"quotes and lists", [](std::size_t n) { return repeated("> - ", n) + "x\n"; }},
      {"emphasis",
       [](std::size_t n) { return repeated("*a _b ", n) + "c" + repeated("_ a*", n) + "\n"; }},
  };
  for (const Case& c : cases) {
    const std::string body = body_of(c.md(15000));
    // Doubling the depth may at most double the output, with a tenth to spare; growth with the
    // square would come out near 4.
    EXPECT_LT(body.size(), 2.2 * static_cast<double>(body_of(c.md(7500)).size())) << c.name;
    EXPECT_NE(body.find(kFlattenedNote), std::string::npos) << c.name;
    std::size_t quotes = 0;
    for (std::size_t at = 0; (at = body.find("#quote(block: true)[", at)) != std::string::npos;
         ++at)
      ++quotes;
    EXPECT_LE(quotes, kMaxTypstNesting) << c.name;
    std::size_t widest = 0;
    for (std::size_t start = 0; start < body.size();) {
      // A last line without a line feed gives npos, which is brought down to the end of the text.
      const std::size_t end = std::min(body.find('\n', start), body.size());
      const std::size_t text = body.find_first_not_of(' ', start);
      // On a line of nothing but spaces the first other character lies at or past its end, so the
      // width is limited to the line itself.
      widest = std::max(widest, std::min(text, end) - start);
      start = end + 1;
    }
    EXPECT_LE(widest, 2 * kMaxTypstNesting) << c.name;
  }
  // Items that hold only the next list give no item of their own; items
  // with text keep it, at the deepest level.
  std::size_t markers = 0;
  const std::string chain = body_of(repeated("- ", 30000) + "x\n");
  for (std::size_t at = 0; (at = chain.find("- ", at)) != std::string::npos; at += 2) ++markers;
  EXPECT_LE(markers, kMaxTypstNesting + 1);
  std::string items;
  for (std::size_t i = 0; i < 12; ++i)
    items += std::string(2 * i, ' ') + "- item " + std::to_string(i) + "\n";
  const std::string deep = body_of(items);
  for (std::size_t i = 0; i < 12; ++i) {
    // Items past the bound share the deepest indentation, 2 * (kMaxTypstNesting - 1) spaces, but
    // keep their text.
    const std::string line = std::string(2 * std::min(i, kMaxTypstNesting - 1), ' ') + "- item " +
                             std::to_string(i) + "\n";
    EXPECT_NE(deep.find(line), std::string::npos) << line << deep;
  }

  // Within the bound nothing changes and no note is written.
  const std::string shallow = repeated("> ", kMaxTypstNesting) + "x\n";
  EXPECT_EQ(body_of(shallow), repeated("#quote(block: true)[", kMaxTypstNesting) + "x\n\n" +
                                  repeated("]\n\n", kMaxTypstNesting - 1) + "]\n");
  EXPECT_EQ(body_of("- a\n  - b\n    - c\n").find(kFlattenedNote), std::string::npos);
}

}  // namespace
}  // namespace mvl
