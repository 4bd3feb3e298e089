#pragma once
// The CommonMark parser of the exporters: cmark-gfm with exactly two
// extensions, GitHub tables and strikethrough. Task lists, autolinks,
// footnotes and smart punctuation stay off, so their syntax reads as plain
// CommonMark text.
//
// Used by the Typst conversion and the DOCX writer of this folder only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct cmark_node;

namespace mvl::gfm {

struct NodeFree {
  void operator()(cmark_node* node) const;
};
using Document = std::unique_ptr<cmark_node, NodeFree>;

// The document tree of `markdown`. Never fails: malformed input is
// whatever CommonMark makes of it.
Document parse(std::string_view markdown);

// What a node is, with the extension nodes told apart by name.
enum class Kind {
  Root,
  BlockQuote,
  List,
  Item,
  CodeBlock,
  HtmlBlock,
  Paragraph,
  Heading,
  ThematicBreak,
  Text,
  SoftBreak,
  LineBreak,
  Code,
  HtmlInline,
  Emph,
  Strong,
  Link,
  Image,
  Table,
  TableRow,
  TableCell,
  Strikethrough,
  Other,
};
Kind kind_of(cmark_node* node);

// Walks the tree below `root` (itself included) in document order: `enter`
// for every node, `exit` for a node with children once they are done.
void walk(cmark_node* root, const std::function<void(cmark_node*)>& enter,
          const std::function<void(cmark_node*)>& exit);

// The literal text of a text, code or HTML node; empty for other nodes.
std::string literal(cmark_node* node);

}  // namespace mvl::gfm
