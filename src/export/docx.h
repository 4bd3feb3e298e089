#pragma once
// DOCX export: the built-in writer of WordprocessingML packages and the
// export that prefers pandoc.
//
// The built-in writer needs no outside program. Every run carries the font
// and size of the chosen template (headings are bold runs in a larger size,
// the style part holds only defaults); bullet lists use numbering instance
// 1, every ordered list an instance of its own (2, 3, ...); tables are
// plain grids with a bold head row; code blocks are one Consolas paragraph
// per line. Text is XML-escaped, and characters that XML 1.0 does not allow
// are dropped.
//
//   MVL_ASSIGN_OR_RETURN(std::string bytes,
//                        write_docx(text, docx_template_for("academic")));
//
// `export_docx` runs pandoc (found on PATH) under a time limit, in its
// sandbox (no file outside the input and no network reaches the DOCX), and
// keeps its file only when pandoc exited with 0 and left a non-empty file;
// in every other case the built-in writer's bytes replace the output file
// atomically. Some pandoc builds cannot write DOCX in the sandbox at all
// (Debian 12's finds no reference document there): `PandocDocxProbe` tries
// each pandoc once on a small document and remembers the answer, so such a
// pandoc is never run again for a real document. pandoc's own messages are
// not shown.
//
// Used by the export task of the export command; safe on any thread.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

struct DocxTemplate {
  std::string body_font;
  std::string heading_font;
  unsigned body_size = 22;  // half-points
  unsigned heading1_size = 40;
  unsigned heading2_size = 30;
};

// The fonts and sizes of `template_id` ("minimal", "academic",
// "modern-sans", "business-report"; any other id gives Georgia).
DocxTemplate docx_template_for(std::string_view template_id);

// The bytes of the DOCX package of a Markdown document (front matter
// included); "docx pack: <reason>" when the archive cannot be made.
Result<std::string> write_docx(std::string_view markdown, const DocxTemplate& tmpl);

// Whether a pandoc program can write DOCX here, learnt once per program
// path for the life of the process (a registered state of the export
// subsystem). Thread-safe; concurrent first calls probe once.
class PandocDocxProbe {
 public:
  // The answer of the first probe of `pandoc`: a one-line document
  // converted in the sandbox in a private folder (10 s at most).
  bool usable(const std::string& pandoc);

 private:
  std::mutex mutex_;
  std::map<std::string, bool> known_;
};

struct DocxExportOptions {
  // The pandoc program; looked up on PATH when absent. An empty text means
  // "no pandoc" (the built-in writer only).
  std::optional<std::string> pandoc;
  std::chrono::milliseconds pandoc_time_limit{std::chrono::seconds(60)};
  // The program's probe; without one pandoc is tried on every export.
  PandocDocxProbe* probe = nullptr;
};

// Writes the DOCX file of `markdown` (the content of `input_path`) to
// `output_path`, whose folder exists. The system's error text when the file
// cannot be written.
Status export_docx(const std::filesystem::path& input_path, std::string_view markdown,
                   std::string_view template_id, const std::filesystem::path& output_path,
                   const DocxExportOptions& options = {});

}  // namespace mvl
