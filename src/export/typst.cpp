/*
 * Builds a complete Typst source from Markdown: a template preamble, a title block from the front
 * matter, then the converted body. The body comes from one walk over the cmark tree, in which
 * Converter writes opening markup on enter and closing markup on exit. Table cells are collected
 * aside, because the table is written as a whole when it ends. Nesting is capped, and a note is
 * appended when the cap left markup out. Document text is escaped for the place it lands in:
 * markup goes through typst_escape, string arguments through string_literal.
 */
#include "export/typst.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <optional>
#include <vector>

#include "core/text.h"
#include "export/gfm.h"
#include "workspace/convention.h"

namespace mvl {
namespace {

// Each preamble ends with this line, so the title block that replaces it comes after the set and
// show rules and is styled by them. To Typst the line is a mere comment.
constexpr std::string_view kMarker = "// {{TITLE_BLOCK}}";

constexpr std::string_view kMinimal =
    "#set page(margin: 1.5cm)\r\n"
    "#set text(font: \"Inter\", size: 10.5pt)\r\n"
    "#set par(justify: false, leading: 0.6em)\r\n"
    "#show heading: set text(weight: \"bold\")\r\n"
    "#show heading.where(level: 1): set text(size: 18pt)\r\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9pt)\r\n"
    "// {{TITLE_BLOCK}}\r\n";

constexpr std::string_view kModernSans =
    "#set page(margin: 2.5cm)\r\n"
    "#set text(font: \"Inter\", size: 11pt)\r\n"
    "#set par(justify: true, leading: 0.7em)\r\n"
    "#show heading: set text(weight: \"bold\")\r\n"
    "#show heading.where(level: 1): set text(size: 22pt)\r\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\r\n"
    "// {{TITLE_BLOCK}}\r\n";

// The one preamble that numbers headings and indents first lines.
constexpr std::string_view kAcademic =
    "#set page(margin: 3cm, numbering: \"1\")\r\n"
    "#set text(font: \"Source Serif 4\", size: 11pt)\r\n"
    "#set par(justify: true, leading: 0.65em, first-line-indent: 1.2em)\r\n"
    "#set heading(numbering: \"1.1\")\r\n"
    "#show heading: set text(weight: \"bold\")\r\n"
    "#show heading.where(level: 1): set text(size: 18pt)\r\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\r\n"
    "// {{TITLE_BLOCK}}\r\n";

constexpr std::string_view kBusinessReport =
    "#set page(margin: 2.2cm, numbering: \"1\")\r\n"
    "#set text(font: \"Inter\", size: 11pt, fill: rgb(\"#2b2f33\"))\r\n"
    "#set par(justify: true, leading: 0.7em)\r\n"
    "#show heading: set text(weight: \"bold\", fill: rgb(\"#1f2933\"))\r\n"
    "#show heading.where(level: 1): set text(size: 24pt)\r\n"
    "#show heading.where(level: 2): set text(size: 16pt)\r\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\r\n"
    "// {{TITLE_BLOCK}}\r\n";

// Also the look for template ids that typst_preamble does not know.
constexpr std::string_view kSerifClassic =
    "#set page(margin: 2.5cm)\r\n"
    "#set text(font: \"Source Serif 4\", size: 11pt)\r\n"
    "#set par(justify: true, leading: 0.65em)\r\n"
    "#show heading: set text(weight: \"bold\")\r\n"
    "#show heading.where(level: 1): set text(size: 20pt)\r\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\r\n"
    "// {{TITLE_BLOCK}}\r\n";

// Backslashes doubled, then double quotes escaped: the body of a Typst
// string literal.
std::string string_literal(std::string_view text) {
  // One pass handles both characters, so an added backslash is never doubled again: a"b\c becomes
  // a\"b\\c. Line breaks are copied as they are, which Typst strings allow.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

std::string title_block(std::string_view markdown) {
  // The title decides: without front matter or without a title the block is empty, even when an
  // author is given.
  std::optional<FrontMatter> fm = parse_front_matter(markdown);
  if (!fm) return {};
  auto title = fm->scalars.find("title");
  if (title == fm->scalars.end()) return {};
  std::string author_part;
  // The backslash and LF in front are a Typst line break, which puts the author below the title
  // inside the same centred block.
  if (auto author = fm->scalars.find("author"); author != fm->scalars.end())
    author_part = "\\\n#text(size: 12pt)[" + typst_escape(author->second) + "]";
  return "#align(center)[#text(size: 22pt, weight: \"bold\")[" + typst_escape(title->second) + "]" +
         author_part + "]\n#v(1em)\n";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Holds the state of one walk. Each change made in enter has its counterpart in exit, so the two
// must be edited together.
class Converter {
 public:
  std::string run(cmark_node* root) {
    gfm::walk(
        root, [this](cmark_node* node) { enter(node); }, [this](cmark_node* node) { exit(node); });
    // The result is moved out, so a Converter serves a single run.
    return std::move(out_);
  }

 private:
  // While a table cell is open its inline content collects in the cell; otherwise it goes straight
  // to the output.
  std::string& target() { return cell_ ? *cell_ : out_; }

  static bool ends_with_lf(const std::string& s) { return !s.empty() && s.back() == '\n'; }

  // A place where Typst reads the start of a line: the very start, after an
  // LF, or just after the "[" that opens one of our content blocks (an
  // escaped bracket of the text is "\[").
  static bool at_line_start(const std::string& s) {
    if (s.empty() || s.back() == '\n') return true;
    return s.back() == '[' && (s.size() < 2 || s[s.size() - 2] != '\\');
  }

  void text(std::string_view raw) {
    // Text below an image node is its description, which the `#image` call does not carry.
    if (image_) return;
    std::string& t = target();
    bool line_start = at_line_start(t);
    // Escaping comes first: the guards below add backslashes of their own, which typst_escape
    // would double.
    std::string s = typst_escape(raw);
    // A slash next to a slash, before a star, or at the end of the piece
    // (the next piece may begin with one) could open a Typst comment.
    std::string guarded;
    guarded.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      // "a//b" becomes "a\/\/b" and "and/" becomes "and\/", while "a/b" stays as it is.
      if (s[i] == '/' &&
          (i + 1 == s.size() || s[i + 1] == '/' || s[i + 1] == '*' || (i > 0 && s[i - 1] == '/')))
        guarded += '\\';
      guarded += s[i];
    }
    s = std::move(guarded);
    if (line_start && !s.empty()) {
      char first = s[0];
      // At a line start these open a list item or a heading in Typst, so "+ x" is written as "\+
      // x".
      if (first == '+' || first == '-' || first == '=') {
        s.insert(s.begin(), '\\');
      } else if (first == '/') {
        s.insert(s.begin(), '\\');
      } else if (is_ascii_digit(first)) {
        size_t i = 0;
        while (i < s.size() && is_ascii_digit(s[i])) ++i;
        // Digits and a dot would start a numbered item: "12. x" becomes "12\. x", while "12
        // apples" is left alone.
        if (i < s.size() && s[i] == '.') s.insert(s.begin() + static_cast<std::ptrdiff_t>(i), '\\');
      }
    }
    t += s;
  }

  // Lists, quotes, emphasis, strike-through and links nest in Typst as
  // markup inside markup; past kMaxNesting open levels a node's own markup
  // is left out and its content joins the level it is in.
  static bool nests(gfm::Kind kind) {
    switch (kind) {
      case gfm::Kind::BlockQuote:
      case gfm::Kind::List:
      case gfm::Kind::Emph:
      case gfm::Kind::Strong:
      case gfm::Kind::Strikethrough:
      case gfm::Kind::Link:
        return true;
      // Items are not counted, since an item shares the level of its list.
      default:
        return false;
    }
  }

 public:
  bool flattened() const { return flattened_; }

 private:
  void enter(cmark_node* node) {
    const gfm::Kind kind = gfm::kind_of(node);
    // An item of a flattened list writes its marker only once content of
    // its own comes: a chain of items that hold nothing but the next list
    // ("- - - x") gives one item, not one per level.
    if (pending_item_ && kind != gfm::Kind::Item && kind != gfm::Kind::List &&
        kind != gfm::Kind::Paragraph && !(nests(kind) && depth_ >= kMaxTypstNesting)) {
      // A paragraph alone does not get here, because its start writes nothing; its first inline
      // child brings out the marker.
      pending_item_ = false;
      write_item_marker();
    }
    if (nests(kind)) {
      const bool open = depth_ < kMaxTypstNesting;
      // The decision is stored for flattened nodes too, so that exit can pop exactly one entry per
      // nesting node and knows whether there is markup to close.
      opened_.push_back(open);
      if (!open) {
        flattened_ = true;
        if (kind == gfm::Kind::List) flattened_lists_.push_back(node);
        return;
      }
      ++depth_;
    }
    // Only direct items of the innermost flattened list wait; items of a list with markup write
    // their marker at once.
    if (kind == gfm::Kind::Item && !flattened_lists_.empty() &&
        flattened_lists_.back() == cmark_node_parent(node)) {
      pending_item_ = true;
      return;
    }
    switch (kind) {
      case gfm::Kind::Heading:
        // The level is the number of equals signs: level 2 gives "== ".
        target() += std::string(static_cast<size_t>(cmark_node_get_heading_level(node)), '=') + " ";
        break;
      case gfm::Kind::BlockQuote:
        target() += "#quote(block: true)[";
        break;
      case gfm::Kind::CodeBlock: {
        // An indented block has no info string.
        const char* info = cmark_node_get_fence_info(node);
        write_code_block(gfm::literal(node), info ? info : "");
        break;
      }
      case gfm::Kind::List:
        lists_.push_back(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST);
        break;
      case gfm::Kind::Item:
        write_item_marker();
        break;
      case gfm::Kind::Table:
        // Kept until the table ends, because the column count is written together with the cells.
        columns_ = cmark_gfm_extensions_get_table_columns(node);
        cells_.clear();
        break;
      case gfm::Kind::TableCell:
        // From here until the cell's exit, target() is this buffer.
        cell_.emplace();
        break;
      case gfm::Kind::Emph:
        target() += "_";
        break;
      case gfm::Kind::Strong:
        target() += "*";
        break;
      case gfm::Kind::Strikethrough:
        target() += "#strike[";
        break;
      case gfm::Kind::Link: {
        const char* url = cmark_node_get_url(node);
        target() += "#link(\"" + string_literal(url ? url : "") + "\")[";
        break;
      }
      case gfm::Kind::Image: {
        const char* url = cmark_node_get_url(node);
        target() += "#image(\"" + string_literal(url ? url : "") + "\")";
        image_ = true;
        break;
      }
      case gfm::Kind::Text:
        text(gfm::literal(node));
        break;
      case gfm::Kind::Code:
        target() += "#raw(\"" + string_literal(gfm::literal(node)) + "\")";
        break;
      case gfm::Kind::SoftBreak:
        // A space instead of an LF also keeps the next word away from a Typst line start, where it
        // could read as markup.
        target() += " ";
        break;
      case gfm::Kind::LineBreak:
        // A backslash before the LF forces a break in Typst. The text after it is at a line start
        // again and is guarded as such.
        target() += "\\\n";
        break;
      case gfm::Kind::ThematicBreak:
        target() += "#line(length: 100%)\n\n";
        break;
      // Raw HTML, both block and inline, ends up here and leaves nothing in the Typst source.
      default:
        break;
    }
  }

  void exit(cmark_node* node) {
    if (nests(gfm::kind_of(node))) {
      // Matches the push in enter. Nesting kinds are containers, so both events arrive even when
      // they are empty.
      const bool open = opened_.back();
      opened_.pop_back();
      if (!open) {
        if (!flattened_lists_.empty() && flattened_lists_.back() == node)
          flattened_lists_.pop_back();
        return;
      }
      --depth_;
    }
    // An item that ends without content gets no marker; a flag left set would put that marker
    // before unrelated content further on.
    if (gfm::kind_of(node) == gfm::Kind::Item) pending_item_ = false;
    switch (gfm::kind_of(node)) {
      case gfm::Kind::Paragraph:
        // Outside lists a blank line ends the paragraph; inside one a single LF lets the next item
        // follow directly.
        if (!cell_) out_ += lists_.empty() ? "\n\n" : "\n";
        break;
      case gfm::Kind::Heading:
        target() += "\n\n";
        break;
      case gfm::Kind::BlockQuote:
        target() += "]\n\n";
        break;
      case gfm::Kind::List:
        if (!lists_.empty()) lists_.pop_back();
        // Items already end with an LF, so this one makes the blank line that closes the outermost
        // list. Inner lists add none.
        if (lists_.empty()) out_ += '\n';
        break;
      case gfm::Kind::Item:
        // A paragraph has usually written the LF already; an empty item has not.
        if (!ends_with_lf(out_)) out_ += '\n';
        break;
      case gfm::Kind::Table: {
        // Cells are written in one flat sequence and Typst breaks them into rows by the column
        // count: with 2 columns, a head row and one body row give four cells. That is why row
        // nodes need no handling. A count below 1 is raised to 1.
        out_ += "#table(\n  columns: " + std::to_string(columns_ < 1 ? 1 : columns_) + ",\n";
        for (const std::string& c : cells_)
          out_ += "  [" + std::string(trim_ascii_whitespace(c)) + "],\n";
        out_ += ")\n\n";
        cells_.clear();
        break;
      }
      case gfm::Kind::TableCell:
        if (cell_) cells_.push_back(std::move(*cell_));
        // A moved-from string would still count as an open cell; the reset sends later output back
        // to `out_`.
        cell_.reset();
        break;
      case gfm::Kind::Emph:
        target() += "_";
        break;
      case gfm::Kind::Strong:
        target() += "*";
        break;
      case gfm::Kind::Strikethrough:
      case gfm::Kind::Link:
        target() += "]";
        break;
      case gfm::Kind::Image:
        image_ = false;
        break;
      default:
        break;
    }
  }

  void write_item_marker() {
    // When an item begins directly with another list, as in "- - x", the outer marker is still on
    // the line, so the inner one starts a new line.
    if (!out_.empty() && !ends_with_lf(out_)) out_ += '\n';
    // Two spaces for each open list beyond the first: an item three lists deep is indented by
    // four.
    for (size_t i = 1; i < lists_.size(); ++i) out_ += "  ";
    // If every enclosing list was flattened, `lists_` is empty and the item gets a dash.
    out_ += (!lists_.empty() && lists_.back()) ? "+ " : "- ";
  }

  // A code block is a leaf of the tree: its start, text and end arrive at
  // once.
  void write_code_block(const std::string& code, const std::string& lang) {
    // The code travels as a string argument and not between backticks, so backticks inside it
    // cannot end the block.
    std::string block = lang.empty() ? "#raw(block: true, \"" + string_literal(code) + "\")\n\n"
                                     : "#raw(block: true, lang: \"" + string_literal(lang) +
                                           "\", \"" + string_literal(code) + "\")\n\n";
    if (cell_) {
      *cell_ += block;
      return;
    }
    if (!out_.empty() && !ends_with_lf(out_)) out_ += '\n';
    out_ += block;
  }

  std::string out_;
  std::optional<std::string> cell_;
  // One entry per open list with markup, true when it is ordered. The last entry picks the marker
  // and the size gives the indentation.
  std::vector<bool> lists_;
  bool image_ = false;
  std::vector<bool> opened_;                  // per open nesting node: its markup was written
  std::vector<cmark_node*> flattened_lists_;  // open lists whose markup was left out
  bool pending_item_ = false;                 // an item of a flattened list waits for content
  // Equals the number of true entries in `opened_`; flattened nodes do not raise it.
  std::size_t depth_ = 0;
  // Stays set once any markup was left out; read after the run to decide on the note.
  bool flattened_ = false;
  int columns_ = 0;
  std::vector<std::string> cells_;
};

}  // namespace

std::string_view typst_preamble(std::string_view template_id) {
  if (template_id == "minimal") return kMinimal;
  if (template_id == "modern-sans") return kModernSans;
  if (template_id == "academic") return kAcademic;
  if (template_id == "business-report") return kBusinessReport;
  return kSerifClassic;
}

std::string typst_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // These characters have a meaning anywhere in Typst markup, so "a_b#c" becomes "a\_b\#c".
    // Those that matter only at a line start, and slashes, are handled in Converter::text.
    switch (c) {
      case '#':
      case '$':
      case '*':
      case '<':
      case '>':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '_':
      case '`':
      case '~':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string markdown_to_typst(std::string_view markdown, std::string_view template_id) {
  // The byte order mark goes first, so that the front matter stands at the very start when it is
  // cut off. Only the remaining body is parsed as Markdown.
  gfm::Document doc = gfm::parse(front_matter_body(without_byte_order_mark(markdown)));
  Converter converter;
  std::string body = converter.run(doc.get());
  // Block ends leave blank lines behind, so "Hi\n\n" is cut to "Hi" and then gets a single LF. A
  // body of whitespace alone becomes just that LF.
  size_t end = body.find_last_not_of(" \t\r\n\f\v");
  body.resize(end == std::string::npos ? 0 : end + 1);
  body += '\n';
  // Added after the trimming, so that a blank line always separates the note from the last block.
  if (converter.flattened()) body += "\n" + std::string(kFlattenedNote) + "\n";

  std::string head(typst_preamble(template_id));
  std::string block = title_block(markdown);
  // The search resumes behind the inserted block, so inserted text is never searched. An empty
  // block simply removes the marker.
  for (size_t at = head.find(kMarker); at != std::string::npos;
       at = head.find(kMarker, at + block.size()))
    head.replace(at, kMarker.size(), block);
  // The preamble must come first, because set and show rules affect only what follows them.
  return head + "\n" + body;
}

}  // namespace mvl
