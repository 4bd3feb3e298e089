#pragma once
// PDF export: one Markdown document to the bytes of a PDF file, through
// Typst.
//
// The document is converted with `markdown_to_typst` (export/typst.h) and
// compiled by the Typst driver of the resources folder (typst/export_pdf.js,
// run by Node as a child process under a time limit). Each export builds a
// world of its own: the source in memory, the nine font faces of the
// program's font packages, and read access only to the files that the
// document's images name inside `root` (links resolved). Nothing is
// written.
//
//   MVL_ASSIGN_OR_RETURN(std::string pdf, export_pdf(text, "academic", folder));
//
// Errors: "Typst compile: <every diagnostic>" and "Typst pdf: <...>" from
// the compiler, with paths as the document wrote them and every image that
// cannot be read; "Typst compile: ..." also when the driver cannot run (no
// node, no driver, time-out, a crash). The compiler's private root is a
// temporary folder made here and removed after the run, however it ended.
// Safe on any thread; exports may run at once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

struct PdfExportOptions {
  // Node and the driver script; found on PATH and in the resources folder
  // when absent.
  std::optional<std::string> node;
  std::optional<std::filesystem::path> driver;
  std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
};

// The driver script in the resources folder, when it is there.
std::optional<std::filesystem::path> typst_driver_path();

Result<std::string> export_pdf(std::string_view markdown, std::string_view template_id,
                               const std::filesystem::path& root,
                               const PdfExportOptions& options = {});

}  // namespace mvl
