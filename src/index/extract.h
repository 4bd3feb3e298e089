#pragma once
// Text extraction: the plain text of one project file, a reason to set the
// file aside, or an error.
//
// Chosen by the file's extension (the text after the last dot of the name,
// none when the only dot is the first character), in lower case:
//
//   none or empty                    Skip "brak rozszerzenia"
//   md markdown txt text csv         the file as UTF-8 text
//   htm html                         the file as UTF-8 text, tags stripped
//   pdf                              the PDF's text layer (poppler); OCR of
//                                    the rendered pages when the trimmed
//                                    layer has fewer than 20 characters
//   docx pptx odt rtf                pandoc -t plain <file>          (60 s)
//   png jpg jpeg tiff                tesseract <file> stdout -l pol+eng (300 s)
//   anything else                    Skip "nieobsługiwany typ: <ext>"
//
// External programs are found on PATH at each call and started by their
// full path with our environment; their standard output is captured, their
// standard error discarded and their standard input inherited. A program
// that passes its time limit is killed (with its process group) before the
// call returns. Reason texts are Polish: they are stored with the file and
// shown to the user.
//
// Stateless and thread-safe; runs on the caller's thread (the index worker
// or mvl-index), plus one reader thread per program run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mvl {

enum class ExtractKind {
  Text,   // chunk and index the text
  Skip,   // not indexed; the reason is stored with the file
  Error,  // extraction failed; the text is the error
};

struct ExtractOutcome {
  ExtractKind kind = ExtractKind::Text;
  std::string value;  // the text, the reason or the error text

  static ExtractOutcome text(std::string text) { return {ExtractKind::Text, std::move(text)}; }
  static ExtractOutcome skip(std::string reason) { return {ExtractKind::Skip, std::move(reason)}; }
  static ExtractOutcome error(std::string message) {
    return {ExtractKind::Error, std::move(message)};
  }

  bool operator==(const ExtractOutcome&) const = default;
};

// Time limits of the program runs, in whole seconds.
struct ExtractLimits {
  int office_secs = 60;  // pandoc
  int image_secs = 300;  // tesseract on an image
  int ocr_secs = 120;    // each pdftoppm and tesseract run of a PDF's OCR
};

// The extractor with the standard limits; `reindex_project` and
// `index_file` take it as a callable.
ExtractOutcome extract_document_text(const std::filesystem::path& path);
ExtractOutcome extract_document_text_with(const std::filesystem::path& path,
                                          const ExtractLimits& limits);

// A program (a path) and its arguments.
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
};

// Runs a program with a limit of `limit_secs` whole seconds and returns its
// standard output (the empty text when it is not valid UTF-8). Errors:
// the system's text when it cannot be started, "proces zakończył się
// błędem" for a non-zero exit (or a signal), "timeout ekstrakcji" when the
// limit passed.
Result<std::string> run_tool_with_timeout(const ToolCommand& command, int limit_secs);

// OCR of a PDF: pages rendered at 150 dpi by pdftoppm into a private
// temporary folder, each read by tesseract (pol+eng) in page order, the
// folder removed afterwards. Never an Error: every failure is a Skip.
ExtractOutcome ocr_pdf(const std::filesystem::path& pdf, int limit_secs = 120);

// The text without its tags: "<" starts a tag and ">" ends one (a stray
// ">" is dropped too); everything else, entities included, stays.
std::string strip_html_tags(std::string_view text);

}  // namespace mvl
