#include "commands/export/export.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "files/document_write.h"
#include "files/root.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Documents larger than this are not read whole.
constexpr std::uint64_t kMaxSource = 64 * 1024 * 1024;

}  // namespace

Status export_task(const ExportJob& job) {
  if (job.root) {
    // Beneath the workspace, never through a link out of it.
    if (job.output_dir != *job.root) MVL_TRY(files::make_folders(*job.root, job.output_dir));
  } else {
    std::error_code ec;
    fs::create_directories(job.output_dir, ec);
    if (ec) return io_error(ec);
  }
  if (job.format == "docx") {
    DocxExportOptions docx = job.docx;
    if (job.root) docx.root = job.root;
    return export_docx(job.source_path, job.markdown, job.template_id, job.output_path, docx);
  }
  if (job.format == "pdf") {
    MVL_ASSIGN_OR_RETURN(std::string pdf,
                         export_pdf(job.markdown, job.template_id, job.source_dir, job.pdf));
    // Without a root the output is a file the user chose: its folder is the root.
    return files::write_document(job.root ? *job.root : job.output_path.parent_path(),
                                 job.output_path, pdf);
  }
  return Error{kUnknownFormat};
}

Result<std::string> export_document(CommandContext& ctx, PandocDocxProbe& pandoc,
                                    const std::string& file_path, const std::string& format,
                                    const std::string& template_id) {
  const fs::path root = configured_root(ctx);
  const fs::path source(file_path);
  if (!is_within_root(root, source)) return Error{kOutsideWorkspace};

  fs::path source_dir = source.parent_path();
  if (source_dir.empty()) source_dir = root;
  std::string stem = source.has_filename() ? source.stem().string() : std::string("export");
  std::error_code ec;
  fs::path output_dir = source_dir / "deliverables";
  if (!fs::is_directory(output_dir, ec)) output_dir = source_dir;
  const fs::path output = output_dir / (stem + (format == "pdf" ? ".pdf" : ".docx"));
  MVL_TRY(check_write_target(root, output));

  // The source is read beneath the workspace: a linked file or folder that
  // leads out of it is never exported.
  MVL_ASSIGN_OR_RETURN(std::string markdown, files::read_text(root, source, kMaxSource));
  ExportJob job{
      output_dir, format, std::move(markdown), template_id, source_dir, output, source, {},
      {},         root};
  job.docx.probe = &pandoc;
  // A task that failed to run answers the pool's description as it is.
  Result<Result<bool>> done = run_blocking(
      ctx.pool, std::function<Result<bool>()>([job = std::move(job)]() -> Result<bool> {
        Status status = export_task(job);
        if (!status.ok()) return std::move(status).take_error();
        return true;
      }));
  if (!done.ok()) return std::move(done).take_error();
  if (!done->ok()) return std::move(*done).take_error();
  return output.string();
}

void register_export_commands(CommandTable& table) {
  using Text = std::string;
  table.add("export_document", CommandKind::async, export_document,
            state<PandocDocxProbe>("pandoc"), arg<Text>("filePath"), arg<Text>("format"),
            arg<Text>("templateId"));
}

}  // namespace mvl
