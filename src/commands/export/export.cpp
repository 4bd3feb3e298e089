#include "commands/export/export.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Documents larger than this are not read whole.
constexpr off_t kMaxSource = 64 * 1024 * 1024;

Result<std::string> read_source(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{os_error_text(errno)};
  if (S_ISDIR(st.st_mode)) return Error{os_error_text(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Error{os_error_text(EINVAL)};
  if (st.st_size > kMaxSource) return Error{os_error_text(EFBIG)};
  return read_file_text(path);
}

}  // namespace

Status export_task(const ExportJob& job) {
  std::error_code ec;
  fs::create_directories(job.output_dir, ec);
  if (ec) return Error{io_error_to_string(ec)};
  if (job.format == "docx")
    return export_docx(job.source_path, job.markdown, job.template_id, job.output_path, job.docx);
  if (job.format == "pdf") {
    MVL_ASSIGN_OR_RETURN(std::string pdf,
                         export_pdf(job.markdown, job.template_id, job.source_dir, job.pdf));
    return write_atomic(job.output_path, pdf);
  }
  return Error{kUnknownFormat};
}

Result<std::string> export_document(CommandContext& ctx, PandocDocxProbe& pandoc, const std::string& file_path,
                                    const std::string& format, const std::string& template_id) {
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

  MVL_ASSIGN_OR_RETURN(std::string markdown, read_source(source));
  ExportJob job{output_dir, format, std::move(markdown), template_id, source_dir, output, source,
                {}, {}};
  job.docx.probe = &pandoc;
  // A task that failed to run answers the pool's description as it is.
  Result<Result<bool>> done =
      run_blocking(ctx.pool, std::function<Result<bool>()>([job = std::move(job)]() -> Result<bool> {
        Status status = export_task(job);
        if (!status.ok()) return Error{status.error()};
        return true;
      }));
  if (!done.ok()) return Error{done.error()};
  if (!done->ok()) return Error{done->error()};
  return output.string();
}

void register_export_commands(CommandTable& table) {
  using Text = std::string;
  table.add("export_document", CommandKind::async, export_document, state<PandocDocxProbe>("pandoc"),
            arg<Text>("filePath"),
            arg<Text>("format"), arg<Text>("templateId"));
}

}  // namespace mvl
