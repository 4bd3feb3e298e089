/*
 * Turns Markdown into DOCX bytes, through pandoc when a working one is at hand and otherwise
 * through a writer of its own. That writer puts title and author from the front matter first, then
 * walks the cmark tree: entering nodes collects styled runs, cell texts and list levels, leaving
 * them turns these into paragraphs and tables in the body XML. Numbering and page setup are added
 * after the walk, and the finished parts are zipped in memory. Both ways end in the same single
 * write of the output, so a failed conversion does not touch it.
 */
#include "export/docx.h"

#include <cmark-gfm.h>
#include <sys/stat.h>
#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/atomic_write.h"
#include "core/file_read.h"
#include "export/gfm.h"
#include "export/typst.h"
#include "files/document_write.h"
#include "files/root.h"
#include "os/child.h"
#include "os/lookup.h"
#include "os/tempdir.h"
#include "workspace/convention.h"

namespace mvl {
namespace {

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// `text` without the characters XML 1.0 does not allow: C0 controls other
// than tab, LF and CR, U+FFFE and U+FFFF. The text is UTF-8.
std::string xml_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. Two bytes are skipped here and the
    // third by the loop's own step.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// A stretch of text with one look, held until its paragraph is written. With `line_break` set,
// append_run ignores the other fields.
struct Run {
  bool line_break = false;
  std::string text;
  // In half-points, the unit of w:sz: 22 is 11 pt.
  unsigned size = 0;
  std::string font;
  bool bold = false;
  bool italic = false;
  bool link = false;
};

// Counters rather than flags, so that closing an inner emphasis leaves the outer one in force.
struct InlineDepths {
  uint32_t strong_depth = 0;
  uint32_t emphasis_depth = 0;
  uint32_t link_depth = 0;
};

// Stops at zero, as an unsigned counter would otherwise wrap round and leave the style switched
// on.
void dec(uint32_t& d) {
  if (d > 0) --d;
}

// `num_id` counts for ordered lists only; bullet lists share instance 1.
struct OpenList {
  bool is_ordered = false;
  uint64_t num_id = 0;
};

// Rows wait here until the table closes, because the grid in front of them needs the widest row.
struct PendingRow {
  bool is_head = false;
  std::vector<std::string> cell_texts;
};

// Only builds the run from the current state; add_text_run does the pushing. Code changes the font
// and keeps the size, bold and italic of its surroundings.
Run push_docx_run(std::string_view text, const InlineDepths& depths, unsigned size,
                  const std::string& font, bool in_heading, bool is_code) {
  Run r;
  r.text = std::string(text);
  r.size = size;
  r.font = is_code ? "Consolas" : font;
  r.bold = in_heading || depths.strong_depth > 0;
  r.italic = depths.emphasis_depth > 0;
  r.link = depths.link_depth > 0;
  return r;
}

void append_run(pugi::xml_node p, const Run& run) {
  pugi::xml_node r = p.append_child("w:r");
  if (run.line_break) {
    r.append_child("w:br").append_attribute("w:type") = "textWrapping";
    return;
  }
  pugi::xml_node pr = r.append_child("w:rPr");
  pugi::xml_node fonts = pr.append_child("w:rFonts");
  fonts.append_attribute("w:ascii") = run.font.c_str();
  fonts.append_attribute("w:hAnsi") = run.font.c_str();
  if (run.bold) {
    // The bare element switches the style on. The "Cs" twin does the same for complex scripts such
    // as Arabic.
    pr.append_child("w:b");
    pr.append_child("w:bCs");
  }
  if (run.italic) {
    pr.append_child("w:i");
    pr.append_child("w:iCs");
  }
  // A link is shown by colour and underline alone; no hyperlink element is made for it.
  if (run.link) {
    pr.append_child("w:color").append_attribute("w:val") = "0000EE";
    pr.append_child("w:u").append_attribute("w:val") = "single";
  }
  std::string size = std::to_string(run.size);
  pr.append_child("w:sz").append_attribute("w:val") = size.c_str();
  pr.append_child("w:szCs").append_attribute("w:val") = size.c_str();
  pugi::xml_node t = r.append_child("w:t");
  // Word drops spaces at the ends of a run without this, and the single space written for a soft
  // break would vanish.
  t.append_attribute("xml:space") = "preserve";
  // All text of the document body passes through here, so this one place removes the characters
  // XML forbids. Markup characters are escaped by pugixml when it saves.
  t.text().set(xml_safe(run.text).c_str());
}

// Builds the document part and its numbering as XML trees. Content is appended in call order, so
// title_block comes before walk, and pack comes last.
class Writer {
 public:
  explicit Writer(const DocxTemplate& tmpl) : t_(tmpl) {
    pugi::xml_node doc = xml_.append_child("w:document");
    doc.append_attribute("xmlns:w") = kW;
    doc.append_attribute("xmlns:r") =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    body_ = doc.append_child("w:body");
    run_font_ = t_.body_font;
    run_size_ = t_.body_size;
  }

  // Writes a centred title and author when the front matter has them, then an empty paragraph to
  // set them off from the text. Without front matter, or with neither field, nothing is added.
  void title_block(std::string_view markdown) {
    std::optional<FrontMatter> fm = parse_front_matter(markdown);
    if (!fm) return;
    auto title = fm->scalars.find("title");
    auto author = fm->scalars.find("author");
    if (title != fm->scalars.end()) {
      Run r{false, title->second, t_.heading1_size, t_.heading_font, true, false, false};
      centred({r});
    }
    if (author != fm->scalars.end()) {
      // Two half-points above the body: a body of 22 gives 24, which is 12 pt.
      Run r{false, author->second, t_.body_size + 2, t_.body_font, false, false, false};
      centred({r});
    }
    if (title != fm->scalars.end() || author != fm->scalars.end()) body_.append_child("w:p");
  }

  void walk(cmark_node* root) {
    gfm::walk(
        root, [this](cmark_node* node) { enter(node); }, [this](cmark_node* node) { exit(node); });
  }

  // To be called once: finish_numbering appends to both trees, so a second call would write the
  // numbering and page setup twice.
  Result<std::string> pack() {
    finish_numbering();
    return zip_package();
  }

 private:
  // Goes straight to the body and leaves the pending runs alone.
  void centred(const std::vector<Run>& runs) {
    pugi::xml_node p = body_.append_child("w:p");
    p.append_child("w:pPr").append_child("w:jc").append_attribute("w:val") = "center";
    for (const Run& r : runs) append_run(p, r);
  }

  void add_docx_paragraph() {
    // Makes repeated flushes harmless: leaving a paragraph and then its list item writes the text
    // once and no empty paragraph after it.
    if (pending_runs_.empty()) return;
    pugi::xml_node p = body_.append_child("w:p");
    if (!list_stack_.empty()) {
      const OpenList& inner = list_stack_.back();
      uint64_t num = inner.is_ordered ? inner.num_id : 1;
      // A list at depth 3 gets level 2. Anything deeper than six stays on level 5, the last that
      // abstract_num defines.
      size_t level = std::min<size_t>(list_stack_.size() - 1, 5);
      pugi::xml_node num_pr = p.append_child("w:pPr").append_child("w:numPr");
      num_pr.append_child("w:ilvl").append_attribute("w:val") = static_cast<unsigned>(level);
      num_pr.append_child("w:numId").append_attribute("w:val") =
          static_cast<unsigned long long>(num);
    }
    for (const Run& r : pending_runs_) append_run(p, r);
    pending_runs_.clear();
  }

  void add_text_run(std::string_view text, bool is_code) {
    pending_runs_.push_back(
        push_docx_run(text, depths_, run_size_, run_font_, in_heading_, is_code));
  }

  void enter(cmark_node* node) {
    switch (gfm::kind_of(node)) {
      case gfm::Kind::Paragraph:
        if (!in_table_) {
          run_font_ = t_.body_font;
          run_size_ = t_.body_size;
          in_heading_ = false;
        }
        break;
      case gfm::Kind::Heading: {
        int level = cmark_node_get_heading_level(node);
        in_heading_ = true;
        run_font_ = t_.heading_font;
        // Levels 3 to 6 share one size just above the body: 24 for a body of 22.
        run_size_ = level == 1   ? t_.heading1_size
                    : level == 2 ? t_.heading2_size
                                 : t_.body_size + 2;
        break;
      }
      // A block quote has no paragraph style of its own; it is set in italics through the same
      // counter as emphasis.
      case gfm::Kind::BlockQuote:
      case gfm::Kind::Emph:
        ++depths_.emphasis_depth;
        break;
      case gfm::Kind::Strong:
        ++depths_.strong_depth;
        break;
      case gfm::Kind::Link:
        ++depths_.link_depth;
        break;
      case gfm::Kind::List:
        // Text collected so far belongs to the outer level, so it is written before the stack
        // grows and changes its indent.
        add_docx_paragraph();
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
          // Every ordered list refers to its own numbering instance: the first gets 2, the next 3.
          // The ids are kept so that finish_numbering can define each one used.
          list_stack_.push_back({true, next_num_id_});
          ordered_num_ids_.push_back(next_num_id_);
          ++next_num_id_;
        } else {
          list_stack_.push_back({false, 0});
        }
        break;
      case gfm::Kind::CodeBlock:
        write_code_block(gfm::literal(node));
        break;
      case gfm::Kind::Table:
        table_rows_.clear();
        in_table_ = true;
        break;
      case gfm::Kind::TableRow:
        row_cells_.clear();
        break;
      case gfm::Kind::TableCell:
        // While this holds a value, inline text is collected as plain text for the cell instead of
        // becoming runs, so bold, italic and code looks are not kept in cells.
        cell_text_.emplace();
        break;
      case gfm::Kind::Text:
        if (cell_text_) *cell_text_ += gfm::literal(node);
        else add_text_run(gfm::literal(node), false);
        break;
      case gfm::Kind::Code:
        if (cell_text_) *cell_text_ += gfm::literal(node);
        else add_text_run(gfm::literal(node), true);
        break;
      case gfm::Kind::SoftBreak:
        if (cell_text_) *cell_text_ += " ";
        else add_text_run(" ", false);
        break;
      case gfm::Kind::LineBreak:
        if (!in_table_) {
          Run r;
          r.line_break = true;
          pending_runs_.push_back(r);
        }
        break;
      case gfm::Kind::ThematicBreak: {
        // A thematic break becomes a centred paragraph of three dashes.
        Run r{false, "\u2014\u2014\u2014", t_.body_size, t_.body_font, false, false, false};
        centred({r});
        break;
      }
      default:
        break;
    }
  }

  void exit(cmark_node* node) {
    switch (gfm::kind_of(node)) {
      case gfm::Kind::Paragraph:
        if (!in_table_) add_docx_paragraph();
        break;
      case gfm::Kind::Heading:
        // The runs copied the heading's look when they were added, so font and size can go back to
        // the body's right after the flush.
        add_docx_paragraph();
        in_heading_ = false;
        run_font_ = t_.body_font;
        run_size_ = t_.body_size;
        break;
      case gfm::Kind::BlockQuote:
      case gfm::Kind::Emph:
        dec(depths_.emphasis_depth);
        break;
      case gfm::Kind::Strong:
        dec(depths_.strong_depth);
        break;
      case gfm::Kind::Link:
        dec(depths_.link_depth);
        break;
      case gfm::Kind::List:
        if (!list_stack_.empty()) list_stack_.pop_back();
        break;
      case gfm::Kind::Item:
        // Catches text that reached the item without a paragraph around it, while the list is
        // still on the stack.
        add_docx_paragraph();
        break;
      case gfm::Kind::TableRow:
        // cmark-gfm gives the head as a row marked as the header.
        table_rows_.push_back({cmark_gfm_row_is_header(node), std::move(row_cells_)});
        // A moved-from vector is valid but its content is unspecified, so it is emptied before the
        // next row.
        row_cells_.clear();
        break;
      case gfm::Kind::TableCell:
        if (cell_text_) row_cells_.push_back(std::move(*cell_text_));
        cell_text_.reset();
        break;
      case gfm::Kind::Table:
        write_table();
        in_table_ = false;
        break;
      default:
        break;
    }
  }

  // Tells the head row by the node type name, which the cmark-gfm table extension gives as
  // "table_header".
  static bool cmark_gfm_row_is_header(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name != nullptr && std::strcmp(name, "table_header") == 0;
  }

  // A code block is a leaf: its text arrives with its start.
  void write_code_block(const std::string& code) {
    if (code.empty()) return;
    size_t start = 0;
    while (start < code.size()) {
      size_t lf = code.find('\n', start);
      // The last line may lack a newline and then runs to the end. A final newline adds no empty
      // paragraph: "x\n" gives one line, while empty lines in between are kept.
      size_t end = lf == std::string::npos ? code.size() : lf;
      std::string line = code.substr(start, end - start);
      // Only a CR directly before an LF belongs to the line ending: "a\r\nb" gives "a" and "b".
      if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      pugi::xml_node p = body_.append_child("w:p");
      append_run(p, Run{false, line, t_.body_size, "Consolas", false, false, false});
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  }

  void write_table() {
    if (table_rows_.empty()) return;
    // At least one column, so that even rows without cells give a grid and a cell per row.
    size_t columns = 1;
    for (const PendingRow& row : table_rows_) columns = std::max(columns, row.cell_texts.size());
    pugi::xml_node tbl = body_.append_child("w:tbl");
    pugi::xml_node width = tbl.append_child("w:tblPr").append_child("w:tblW");
    // In twentieths of a point: 9000 is 6.25 inches, just inside the 9026 that finish_numbering
    // leaves between the margins.
    width.append_attribute("w:w") = "9000";
    width.append_attribute("w:type") = "dxa";
    pugi::xml_node grid = tbl.append_child("w:tblGrid");
    for (size_t i = 0; i < columns; ++i) grid.append_child("w:gridCol");
    for (const PendingRow& row : table_rows_) {
      pugi::xml_node tr = tbl.append_child("w:tr");
      // Short rows are filled up with empty cells: in a table three wide, a row of two gets a
      // third. Each cell gets a paragraph even when it has no text, as the format demands one.
      for (size_t i = 0; i < columns; ++i) {
        std::string text = i < row.cell_texts.size() ? row.cell_texts[i] : std::string();
        pugi::xml_node p = tr.append_child("w:tc").append_child("w:p");
        append_run(p, Run{false, text, t_.body_size, t_.body_font, row.is_head, false, false});
      }
    }
    table_rows_.clear();
  }

  // Defines the six levels of a bullet or decimal list that instances refer to by `id`. The level
  // count has to match the clamp in add_docx_paragraph.
  void abstract_num(pugi::xml_node numbering, unsigned id, bool ordered) {
    static const char* kBullets[] = {"\u2022", "\u25E6", "\u25AA", "\u2022", "\u25E6", "\u25AA"};
    pugi::xml_node an = numbering.append_child("w:abstractNum");
    an.append_attribute("w:abstractNumId") = id;
    for (unsigned level = 0; level < 6; ++level) {
      pugi::xml_node lvl = an.append_child("w:lvl");
      lvl.append_attribute("w:ilvl") = level;
      lvl.append_child("w:start").append_attribute("w:val") = 1;
      lvl.append_child("w:numFmt").append_attribute("w:val") = ordered ? "decimal" : "bullet";
      // "%1." is a pattern in which Word puts the number of level 1, so level index 2 uses "%3.".
      std::string text = ordered ? "%" + std::to_string(level + 1) + "." : kBullets[level];
      lvl.append_child("w:lvlText").append_attribute("w:val") = text.c_str();
      lvl.append_child("w:lvlJc").append_attribute("w:val") = "left";
      pugi::xml_node ind = lvl.append_child("w:pPr").append_child("w:ind");
      // Half an inch per level, with the marker hanging a quarter inch to the left: level index 1
      // has its text at 1440 and its marker at 1080.
      ind.append_attribute("w:left") = 720 * (level + 1);
      ind.append_attribute("w:hanging") = 360;
    }
  }

  // Creates the instance that paragraphs name in w:numId and ties it to an abstract definition.
  static void num(pugi::xml_node numbering, unsigned long long id, unsigned abstract) {
    pugi::xml_node n = numbering.append_child("w:num");
    n.append_attribute("w:numId") = id;
    n.append_child("w:abstractNumId").append_attribute("w:val") = abstract;
  }

  void finish_numbering() {
    pugi::xml_node numbering = numbering_.append_child("w:numbering");
    numbering.append_attribute("xmlns:w") = kW;
    // All abstract definitions come before the instances in this part.
    abstract_num(numbering, 1, false);
    if (!ordered_num_ids_.empty()) abstract_num(numbering, 2, true);
    // Written even without a bullet list, so the id that bullet paragraphs use is defined in any
    // case.
    num(numbering, 1, 1);
    for (uint64_t id : ordered_num_ids_) num(numbering, static_cast<unsigned long long>(id), 2);
    // The section properties must be the last child of the body, so they can be added only after
    // the whole walk.
    pugi::xml_node sect = body_.append_child("w:sectPr");
    pugi::xml_node size = sect.append_child("w:pgSz");
    // A4 in twentieths of a point; the margins below are one inch each.
    size.append_attribute("w:w") = 11906;
    size.append_attribute("w:h") = 16838;
    pugi::xml_node mar = sect.append_child("w:pgMar");
    for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"})
      mar.append_attribute(side) = 1440;
  }

  static std::string serialise(const pugi::xml_document& doc) {
    std::ostringstream out;
    // Raw format puts no indentation between elements, and pugixml's own declaration is off
    // because the line below supplies it.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + out.str();
  }

  Result<std::string> zip_package() {
    // Every part needs a content type. A new part under /word needs an override here, or it counts
    // as plain XML, and also a relationship that leads to it.
    const std::string content_types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/"
        ">"
        "<Override PartName=\"/word/numbering.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
        "</Types>";
    // The entry point: readers find the main document through this relationship, not by its file
    // name.
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"word/document.xml\"/>"
        "</Relationships>";
    // Targets are relative to the word folder, where the document part lies.
    const std::string doc_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
        "Target=\"numbering.xml\"/>"
        "</Relationships>";
    // Defaults for whatever a run or paragraph does not set itself: 11 pt text and 6 pt of space
    // after a paragraph.
    const std::string styles =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/><w:szCs "
        "w:val=\"22\"/></w:rPr></w:rPrDefault>"
        "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
        "w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name "
        "w:val=\"Normal Table\"/>"
        "<w:tblPr><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:right w:w=\"108\" "
        "w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
        "</w:styles>";
    // The XML trees are turned into text here, so they must be complete by now. The array also has
    // to live until zip_close, which is when libzip reads the data.
    const std::string parts[][2] = {
        {"[Content_Types].xml", content_types},        {"_rels/.rels", rels},
        {"word/document.xml", serialise(xml_)},        {"word/styles.xml", styles},
        {"word/numbering.xml", serialise(numbering_)}, {"word/_rels/document.xml.rels", doc_rels},
    };

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Copies the message before releasing the error, since `what` may point into it.
    auto fail = [&](const char* what) {
      std::string text = std::string("docx pack: ") + what;
      zip_error_fini(&error);
      return Error{text};
    };
    if (buffer == nullptr) return fail(zip_error_strerror(&error));
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
      // When opening fails, the archive has not taken over the source, so it is still released
      // here.
      zip_source_free(buffer);
      return fail(zip_error_strerror(&error));
    }
    // Closing or discarding the archive releases one reference to the source. This second one
    // keeps the buffer alive so the finished bytes can be read from it.
    zip_source_keep(buffer);
    for (const auto& part : parts) {
      // The last argument 0 means libzip neither copies nor frees the bytes; they stay owned by
      // `parts`.
      zip_source_t* data = zip_source_buffer(archive, part[1].data(), part[1].size(), 0);
      if (data == nullptr || zip_file_add(archive, part[0].c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
        // zip_file_add owns the source only when it succeeds.
        if (data != nullptr) zip_source_free(data);
        // The message belongs to the archive, so it is copied before the discard.
        std::string why = zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return fail(why.c_str());
      }
    }
    if (zip_close(archive) < 0) {
      std::string why = zip_strerror(archive);
      // After a failed close the archive is still open and has to be discarded.
      zip_discard(archive);
      zip_source_free(buffer);
      return fail(why.c_str());
    }
    std::string bytes;
    if (zip_source_open(buffer) == 0) {
      // The size is learnt by seeking to the end; then reading starts again from the front.
      zip_source_seek(buffer, 0, SEEK_END);
      zip_int64_t size = zip_source_tell(buffer);
      zip_source_seek(buffer, 0, SEEK_SET);
      if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
      }
      zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    // Also the result when the buffer could not be opened for reading.
    if (bytes.empty()) return Error{"docx pack: empty archive"};
    return bytes;
  }

  // Held by reference: the template must outlive the writer.
  const DocxTemplate& t_;
  pugi::xml_document xml_;
  pugi::xml_document numbering_;
  // A handle into `xml_`, not a node of its own.
  pugi::xml_node body_;
  std::vector<Run> pending_runs_;
  std::string run_font_;
  unsigned run_size_ = 0;
  bool in_heading_ = false;
  InlineDepths depths_;
  std::vector<OpenList> list_stack_;
  std::vector<uint64_t> ordered_num_ids_;
  // Starts at 2 because 1 is the shared bullet instance.
  uint64_t next_num_id_ = 2;
  bool in_table_ = false;
  std::optional<std::string> cell_text_;
  std::vector<std::string> row_cells_;
  std::vector<PendingRow> table_rows_;
};

// pandoc's file counts only when it exists and holds at least one byte.
bool non_empty_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// One sandboxed pandoc run from `input_path` into `temp`; its messages are
// dropped.
bool pandoc_wrote(const std::string& pandoc, const std::filesystem::path& input_path,
                  const std::filesystem::path& temp, std::chrono::milliseconds time_limit) {
  ChildCommand cmd;
  cmd.program = pandoc;
  // Absolute paths, so neither can be read as an option; the sandbox keeps
  // pandoc from pulling other files or the network into the document.
  cmd.args = {"--sandbox",
              "-f",
              "gfm",
              "-t",
              "docx",
              "-o",
              std::filesystem::absolute(temp).string(),
              "--",
              std::filesystem::absolute(input_path).string()};
  cmd.env = current_environment();
  std::filesystem::path parent = input_path.parent_path();
  // A bare file name has an empty parent, which stands for the current folder.
  cmd.cwd = parent.empty() ? std::filesystem::path(".") : parent;
  cmd.stdout_mode = ChildOutput::Discard;
  cmd.stderr_mode = ChildOutput::Discard;
  cmd.time_limit = time_limit;
  Result<ChildResult> run = run_child(cmd);
  // An exit without error is not enough; the output must also be there and hold something.
  return run.ok() && run->succeeded() && non_empty_file(temp);
}

// pandoc's DOCX bytes, or none when it failed. pandoc reads the text that
// was read and writes into a private temporary folder of its own, never
// beside the output, so no name it writes can be a link planted in the
// workspace.
std::optional<std::string> pandoc_delivered(const std::string& pandoc, std::string_view markdown,
                                            std::chrono::milliseconds time_limit) {
  Result<TempDir> scratch = TempDir::create_swept("mvl-docx-");
  if (!scratch.ok()) return std::nullopt;
  const std::filesystem::path in = scratch->path() / "in.md";
  const std::filesystem::path out = scratch->path() / "out.docx";
  if (!files::write_file(scratch->path(), in, markdown).ok()) return std::nullopt;
  if (!pandoc_wrote(pandoc, in, out, time_limit)) return std::nullopt;
  Result<std::string> bytes =
      files::read_bytes(scratch->path(), out, std::numeric_limits<std::uint64_t>::max());
  // Empty output counts as a failure, so that the caller falls back to the built-in writer.
  if (!bytes.ok() || bytes->empty()) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace

// Converts a tiny document once per program path and remembers the answer, failures included. The
// lock is held during the run, so callers arriving meanwhile wait for the result instead of
// starting a second probe.
bool PandocDocxProbe::usable(const std::string& pandoc) {
  std::lock_guard held(mutex_);
  if (auto it = known_.find(pandoc); it != known_.end()) return it->second;
  bool works = false;
  if (Result<TempDir> scratch = TempDir::create_swept("mvl-pandoc-"); scratch.ok()) {
    const std::filesystem::path input = scratch->path() / "probe.md";
    if (files::write_file(scratch->path(), input, "# Probe\n\nText.\n").ok())
      works = pandoc_wrote(pandoc, input, scratch->path() / "probe.docx", std::chrono::seconds(10));
  }
  known_.emplace(pandoc, works);
  return works;
}

// Sizes are half-points, so 21 is 10.5 pt. An unknown id is not an error and gets the last set.
DocxTemplate docx_template_for(std::string_view template_id) {
  if (template_id == "minimal") return {"Helvetica", "Helvetica", 21, 34, 28};
  if (template_id == "academic") return {"Times New Roman", "Times New Roman", 24, 36, 30};
  if (template_id == "modern-sans") return {"Calibri", "Calibri", 22, 40, 30};
  if (template_id == "business-report") return {"Calibri", "Calibri Light", 22, 44, 32};
  return {"Georgia", "Georgia", 22, 40, 30};
}

// The front matter feeds only the title block; the parser sees the text after it, so its lines do
// not show up as body text.
Result<std::string> write_docx(std::string_view markdown, const DocxTemplate& tmpl) {
  Writer writer(tmpl);
  writer.title_block(markdown);
  gfm::Document doc = gfm::parse(front_matter_body(markdown));
  writer.walk(doc.get());
  return writer.pack();
}

Status export_docx(const std::filesystem::path& input_path, std::string_view markdown,
                   std::string_view template_id, const std::filesystem::path& output_path,
                   const DocxExportOptions& options) {
  // A path given in the options wins over the search. An empty one switches pandoc off, as it is
  // neither searched for nor run.
  std::optional<std::string> pandoc = options.pandoc ? options.pandoc : find_in_path("pandoc");
  // pandoc converts the text that was read, never the file at `input_path` again.
  (void)input_path;
  std::optional<std::string> bytes;
  // Without a probe pandoc is tried directly, and a failure there still leads to the fallback
  // below.
  if (pandoc && !pandoc->empty() && (options.probe == nullptr || options.probe->usable(*pandoc)))
    bytes = pandoc_delivered(*pandoc, markdown, options.pandoc_time_limit);
  // Only this way uses the template; pandoc's output keeps pandoc's own styles.
  if (!bytes) {
    MVL_ASSIGN_OR_RETURN(bytes, write_docx(markdown, docx_template_for(template_id)));
  }
  // Without a root the output is a file the user chose: its folder is the root.
  return files::write_document(options.root ? *options.root : output_path.parent_path(),
                               output_path, *bytes);
}

}  // namespace mvl
