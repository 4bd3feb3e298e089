/*
 * Keeps a project's JSON copy equal to one list: both functions share the path built here, and a
 * save serialises the whole list or removes the file, so old entries are never merged with new
 * ones.
 */
#include "documents/returned_records.h"

#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "files/root.h"
#include "files/state_file.h"

namespace mvl {

namespace fs = std::filesystem;

fs::path curation_returned_path(const fs::path& project_dir) {
  return project_dir / ".mervoline" / "curation-returned.json";
}

Status save_curation_returned(const fs::path& project_dir,
                              const std::vector<ReturnedEntry>& entries) {
  const fs::path path = curation_returned_path(project_dir);
  if (entries.empty()) {
    const Status removed = files::remove_file(project_dir, path);
    // A file already gone is the wanted end state, so saving an empty list twice succeeds.
    if (!removed.ok() && removed.code() != ErrorCode::not_found) return removed;
    return ok_status();
  }
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(entries));
  return write_tmp_rename(path, text);
}

}  // namespace mvl
