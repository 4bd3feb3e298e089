/*
 * Turns one document file into plain text for the index. The lower-cased extension selects a
 * route: a direct read, a read with the tags removed, the PDF text layer, pandoc or tesseract. A
 * PDF with almost no text layer falls through to rendering its pages as images and recognising
 * each one. The external programs go through one runner, which captures their output under a time
 * limit. Results come back as text, as a skip with a reason, or as an error: failed reads and
 * pandoc runs are errors, while a missing program or failed recognition is a skip.
 */
#include "index/extract.h"

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "index/ingest.h"
#include "os/child.h"
#include "os/lookup.h"
#include "os/tempdir.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Below this many characters a PDF's text layer (or its OCR) counts as empty.
constexpr size_t kMinTextChars = 20;

// `None` is a name without a usable extension and `Unsupported` one the table does not list; both
// end as a skip, but with different messages.
enum class Method { None, PlainText, Html, Pdf, Office, Image, Unsupported };

// The extension as the table reads it: after the last dot, none when the
// only dot is the name's first character, empty when not valid UTF-8.
std::string lower_extension(const fs::path& path) {
  std::string name = path.filename().string();
  // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz"; ".md" has its only dot at 0 and gives
  // nothing.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!unicode::is_valid_utf8(ext)) return {};
  return unicode::to_lower(ext);
}

// Compares exactly, so `ext` must already be lower case, as `lower_extension` leaves it.
Method method_for(std::string_view ext) {
  static constexpr std::pair<std::string_view, Method> kTable[] = {
      {"md", Method::PlainText},  {"markdown", Method::PlainText},
      {"txt", Method::PlainText}, {"text", Method::PlainText},
      {"csv", Method::PlainText}, {"htm", Method::Html},
      {"html", Method::Html},     {"pdf", Method::Pdf},
      {"docx", Method::Office},   {"pptx", Method::Office},
      {"odt", Method::Office},    {"rtf", Method::Office},
      {"png", Method::Image},     {"jpg", Method::Image},
      {"jpeg", Method::Image},    {"tiff", Method::Image},
  };
  if (ext.empty()) return Method::None;
  for (const auto& [known, method] : kTable)
    if (known == ext) return method;
  return Method::Unsupported;
}

// Counts characters, not bytes, after trimming: 19 letters are too little and 20 are enough, even
// where each takes two bytes.
bool has_too_little_text(std::string_view text) {
  return unicode::char_count(trim_whitespace(text)) < kMinTextChars;
}

// A path as a child program's argument: never readable as an option (a
// project folder may be called "-o..."), so a relative path gets "./".
std::string path_argument(const fs::path& path) {
  const std::string& text = path.native();
  // An empty path stays empty: `front()` needs a character, and "./" would name the current
  // folder.
  if (text.empty() || text.front() == '/') return text;
  return "./" + text;
}

void drop_poppler_message(const std::string& /*message*/, void* /*closure*/) {}

// The text layer of a PDF, pages separated by a line feed; empty when the
// file cannot be opened (damaged, encrypted) or has no text.
std::string pdf_text_layer(const fs::path& path) {
  static std::once_flag quiet;
  // The handler is global to the process, so it is set once, even when several threads extract
  // PDFs.
  std::call_once(quiet, [] { poppler::set_debug_error_function(drop_poppler_message, nullptr); });
  try {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
    if (!doc || doc->is_locked()) return {};
    std::string text;
    for (int i = 0; i < doc->pages(); ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      // A page that cannot be created is passed over before its separator is added; the other
      // pages still count.
      if (!page) continue;
      if (i > 0) text += '\n';
      // The bytes come as a vector without a terminating zero, so they are appended by range.
      auto bytes = page->text().to_utf8();
      text.append(bytes.begin(), bytes.end());
    }
    return text;
  } catch (const std::exception&) {
    // Pages already read are dropped too; the empty result sends the caller to OCR.
    return {};
  }
}

ExtractOutcome run_pandoc(const fs::path& path, int limit_secs) {
  auto pandoc = find_in_path("pandoc");
  if (!pandoc) return ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)");
  // "--" ends pandoc's options, so what follows is read as a file.
  auto out =
      run_tool_with_timeout({*pandoc, {"-t", "plain", "--", path_argument(path)}}, limit_secs);
  if (!out) return ExtractOutcome::error(out.error());
  return ExtractOutcome::text(std::move(*out));
}

ExtractOutcome ocr_image(const fs::path& path, int limit_secs) {
  auto tesseract = find_in_path("tesseract");
  if (!tesseract) return ExtractOutcome::skip("brak tesseract (OCR obrazu)");
  // "stdout" as the output name makes tesseract print the text, which the runner captures, instead
  // of writing a file.
  auto out = run_tool_with_timeout({*tesseract, {path_argument(path), "stdout", "-l", "pol+eng"}},
                                   limit_secs);
  if (!out) return ExtractOutcome::skip("OCR obrazu nie powiódł się");
  return ExtractOutcome::text(std::move(*out));
}

// The page images pdftoppm wrote, in ascending order of their paths.
std::vector<fs::path> page_images(const fs::path& folder) {
  std::vector<fs::path> pages;
  for (const fs::path& p : files::entry_paths(folder, folder))
    if (p.extension() == ".png") pages.push_back(p);
  // pdftoppm pads page numbers with zeros to equal width, so path order is page order: "p-02.png"
  // sorts before "p-10.png".
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

ExtractOutcome extract_document_text(const fs::path& path) {
  return extract_document_text_with(path, ExtractLimits{});
}

ExtractOutcome extract_document_text_with(const fs::path& path, const ExtractLimits& limits) {
  std::string ext = lower_extension(path);
  switch (method_for(ext)) {
    case Method::None:
      return ExtractOutcome::skip("brak rozszerzenia");
    case Method::Unsupported:
      return ExtractOutcome::skip(fmt::format("nieobsługiwany typ: {}", ext));
    case Method::PlainText: {
      auto content = files::read_text(path.parent_path(), path, index_max_file_bytes());
      if (!content) return ExtractOutcome::error(content.error());
      // Left in place, the mark would become the first character of the indexed text.
      if (content->starts_with(kByteOrderMark)) content->erase(0, kByteOrderMark.size());
      return ExtractOutcome::text(std::move(*content));
    }
    case Method::Html: {
      auto content = files::read_text(path.parent_path(), path, index_max_file_bytes());
      if (!content) return ExtractOutcome::error(content.error());
      return ExtractOutcome::text(strip_html_tags(without_byte_order_mark(*content)));
    }
    case Method::Pdf: {
      std::string text = pdf_text_layer(path);
      if (has_too_little_text(text)) return ocr_pdf(path, limits.ocr_secs);
      return ExtractOutcome::text(std::move(text));
    }
    case Method::Office:
      return run_pandoc(path, limits.office_secs);
    case Method::Image:
      return ocr_image(path, limits.image_secs);
  }
  return ExtractOutcome::skip(fmt::format("nieobsługiwany typ: {}", ext));
}

Result<std::string> run_tool_with_timeout(const ToolCommand& command, int limit_secs) {
  ChildCommand cmd;
  cmd.program = command.program;
  cmd.args = command.args;
  cmd.env = current_environment();
  cmd.input = ChildInput::Inherit;
  cmd.stdout_mode = ChildOutput::Capture;
  cmd.stderr_mode = ChildOutput::Discard;
  cmd.time_limit = std::chrono::seconds(std::max(limit_secs, 0));
  MVL_ASSIGN_OR_RETURN(auto run, run_child(cmd));
  // Tested before the exit code, so a run stopped by the limit is reported as a timeout whatever
  // code it ended with.
  if (run.timed_out) return Error{"timeout ekstrakcji"};
  if (run.exit_code != 0) return Error{"proces zakończył się błędem"};
  // Output that is not valid UTF-8 counts as a successful run without text, not as an error.
  if (!unicode::is_valid_utf8(run.out)) return std::string();
  return std::move(run.out);
}

// The limit holds for each program run, not for the whole document: with 60 seconds and 10 pages,
// one render and ten recognitions may take up to 660 seconds.
ExtractOutcome ocr_pdf(const fs::path& pdf, int limit_secs) {
  auto pdftoppm = find_in_path("pdftoppm");
  auto tesseract = find_in_path("tesseract");
  if (!pdftoppm || !tesseract)
    return ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)");

  // A private folder of our own (removed on every way out of this function).
  auto scratch = TempDir::create_swept("mvl-ocr-");
  if (!scratch) return ExtractOutcome::skip("render PDF do OCR nie powiódł się");

  auto rendered = run_tool_with_timeout(
      {*pdftoppm, {"-png", "-r", "150", path_argument(pdf), path_argument(scratch->path() / "p")}},
      limit_secs);
  if (!rendered) return ExtractOutcome::skip("render PDF do OCR nie powiódł się");

  std::string text;
  for (const auto& page : page_images(scratch->path())) {
    auto out = run_tool_with_timeout({*tesseract, {path_argument(page), "stdout", "-l", "pol+eng"}},
                                     limit_secs);
    // A page that fails or times out is left out, and the remaining pages are still recognised.
    if (!out) continue;
    text += *out;
    text += '\n';
  }
  scratch->remove();

  if (has_too_little_text(text)) return ExtractOutcome::skip("OCR nie wydobył tekstu");
  return ExtractOutcome::text(std::move(text));
}

// Puts nothing in a tag's place, so "a<br>b" gives "ab"; entities such as "&amp;" pass through
// unchanged.
std::string strip_html_tags(std::string_view text) {
  // "<" and ">" never occur inside a multi-byte UTF-8 sequence, so walking
  // the bytes walks the characters.
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      // A ">" outside a tag is dropped as well.
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

}  // namespace mvl
