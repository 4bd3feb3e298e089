#include "curation/digest.h"

#include "curation/state_files.h"

namespace mvl {

Result<bool> digest_project(CommandContext&, const std::filesystem::path& workspace,
                            std::string_view project, bool&, const std::filesystem::path&,
                            const JudgeContext*) {
  if (load_digest_pool(workspace, project).empty()) return false;
  return Error{"digest_unavailable"};
}

}  // namespace mvl
