/*
 * Hides the C interface of cmark-gfm behind an owned tree, one enum and two callbacks. A Markdown
 * text becomes a tree in parse; walk then visits its nodes, and the callbacks ask kind_of and
 * literal about each one. Nodes handed out are borrowed from the Document, so none may be used
 * after it is destroyed.
 */
#include "export/gfm.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <mutex>

namespace mvl::gfm {

void NodeFree::operator()(cmark_node* node) const { cmark_node_free(node); }

Document parse(std::string_view markdown) {
  static std::once_flag registered;
  // The extension registry is global to the library, so call_once keeps parallel parses from
  // filling it together. It must run before the lookup below, which finds an extension by name
  // only once it is registered.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  Document doc(cmark_parser_finish(parser));
  cmark_parser_free(parser);
  return doc;
}

Kind kind_of(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
      return Kind::Root;
    case CMARK_NODE_BLOCK_QUOTE:
      return Kind::BlockQuote;
    case CMARK_NODE_LIST:
      return Kind::List;
    case CMARK_NODE_ITEM:
      return Kind::Item;
    case CMARK_NODE_CODE_BLOCK:
      return Kind::CodeBlock;
    case CMARK_NODE_HTML_BLOCK:
      return Kind::HtmlBlock;
    case CMARK_NODE_PARAGRAPH:
      return Kind::Paragraph;
    case CMARK_NODE_HEADING:
      return Kind::Heading;
    case CMARK_NODE_THEMATIC_BREAK:
      return Kind::ThematicBreak;
    case CMARK_NODE_TEXT:
      return Kind::Text;
    case CMARK_NODE_SOFTBREAK:
      return Kind::SoftBreak;
    case CMARK_NODE_LINEBREAK:
      return Kind::LineBreak;
    case CMARK_NODE_CODE:
      return Kind::Code;
    case CMARK_NODE_HTML_INLINE:
      return Kind::HtmlInline;
    case CMARK_NODE_EMPH:
      return Kind::Emph;
    case CMARK_NODE_STRONG:
      return Kind::Strong;
    case CMARK_NODE_LINK:
      return Kind::Link;
    case CMARK_NODE_IMAGE:
      return Kind::Image;
    default:
      break;
  }
  // Extension node types get their values at run time and cannot be case labels, hence the names.
  // A header row has a name of its own but counts as a TableRow.
  const char* name = cmark_node_get_type_string(node);
  if (name == nullptr) return Kind::Other;
  if (std::strcmp(name, "table") == 0) return Kind::Table;
  if (std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0)
    return Kind::TableRow;
  if (std::strcmp(name, "table_cell") == 0) return Kind::TableCell;
  if (std::strcmp(name, "strikethrough") == 0) return Kind::Strikethrough;
  return Kind::Other;
}

void walk(cmark_node* root, const std::function<void(cmark_node*)>& enter,
          const std::function<void(cmark_node*)>& exit) {
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type ev;
  // Leaf kinds such as text and code blocks produce only an enter event. Containers produce both,
  // even when empty, so state opened in `enter` can be closed in `exit`.
  while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER) enter(node);
    else exit(node);
  }
  cmark_iter_free(iter);
}

std::string literal(cmark_node* node) {
  // The library gives null for nodes that hold no literal.
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

}  // namespace mvl::gfm
