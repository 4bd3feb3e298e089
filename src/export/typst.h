#pragma once
// Markdown to Typst: the page templates of the PDF export and the
// conversion of one Markdown document into one complete Typst source.
//
// Everything here is pure text to text: nothing is read or written, nothing
// fails, nothing is kept between calls, and every function may run on any
// number of threads at once.
//
//   std::string src = markdown_to_typst(file_text, "academic");
//
// The source is the template's preamble (CR LF line ends, its last line the
// marker "// {{TITLE_BLOCK}}" replaced by the title block of the front
// matter's `title` and `author`), an LF, then the body converted element by
// element (LF line ends), trimmed at its end and closed by one LF. Ordinary
// text is escaped so that it can never become Typst markup: no line of text
// can start a heading, list, term or numbered item, and no "//" or "/*" of
// the text can open a comment.
//
// Nesting is bounded: at most kMaxTypstNesting lists, quotes, emphases,
// strike-throughs and links are open at once (deeper markup trees crash the
// compiler or exceed its depth of show rules, about 16 quotes, and every
// list level adds indentation to each item). Deeper nodes are flattened into the level they are in:
// their items and text stay, their own markup is left out, and the body ends with kFlattenedNote.
// So the source grows linearly with the document.
//
// Used by the PDF export (export/pdf.h).

#include <cstddef>
#include <string>
#include <string_view>

namespace mvl {

inline constexpr std::size_t kMaxTypstNesting = 8;
inline constexpr std::string_view kFlattenedNote =
    "#emph[Uwaga: listy i cytaty zagnieżdżone głębiej niż 8 poziomów pokazano na poziomie 8.]";

// The preamble of `template_id`: "minimal", "modern-sans", "academic" and
// "business-report" by exact, case-sensitive match; every other id is
// "serif-classic".
std::string_view typst_preamble(std::string_view template_id);

// `text` with a backslash before each of # $ * < > @ [ \ ] _ ` ~.
std::string typst_escape(std::string_view text);

// The complete Typst source of a Markdown document (front matter included).
std::string markdown_to_typst(std::string_view markdown, std::string_view template_id);

}  // namespace mvl
