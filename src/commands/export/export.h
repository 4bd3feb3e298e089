#pragma once
// The document export command: one Markdown document of the workspace to a
// PDF or DOCX file.
//
//   export_document(filePath, format, templateId)
//                      async -> the absolute path of the written file;
//                               "outside_workspace", "unknown_format", the
//                               system's text of a failed read, folder
//                               creation or write, the exporters' texts
//                               ("Typst compile: ...", "Typst pdf: ...",
//                               "docx pack: ...")
//
// The output is the document's stem (its last extension removed) with
// ".pdf" when `format` is exactly "pdf", else ".docx", in the `deliverables`
// folder beside the document when that folder exists, else beside the
// document. Source and output must lie inside the workspace (the output
// also once links are resolved). The source is read here; the rendering and
// the write run as a blocking task (`export_task`), which refuses any format
// other than "pdf" and "docx" with "unknown_format" before writing anything.
// Outputs are written atomically; a failed export leaves no file.

#include <filesystem>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "export/docx.h"
#include "export/pdf.h"

namespace mvl {

inline constexpr const char* kUnknownFormat = "unknown_format";

void register_export_commands(CommandTable& table);

Result<std::string> export_document(CommandContext& ctx, PandocDocxProbe& pandoc,
                                    const std::string& file_path, const std::string& format,
                                    const std::string& template_id);

// The work of one export, moved into the blocking task.
struct ExportJob {
  std::filesystem::path output_dir;
  std::string format;
  std::string markdown;
  std::string template_id;
  std::filesystem::path source_dir;
  std::filesystem::path output_path;
  std::filesystem::path source_path;
  PdfExportOptions pdf;
  DocxExportOptions docx;
  // The workspace the output is written beneath (files/root.h); none writes
  // by path.
  std::optional<std::filesystem::path> root;
};

// Creates the output folder, renders and writes the file.
Status export_task(const ExportJob& job);

}  // namespace mvl
