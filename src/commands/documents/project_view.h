#pragma once
// The project screen's reads: the project view, the backlinks of a file and
// the progress of a project's first curation. Nothing here writes, records
// an activity or emits an event; the configuration is read afresh on every
// call. `path` names a project folder or its `_project.md`.
//
//   project_detail(path)     async -> the project view (documents/project_view.h);
//                                     "outside_workspace" unless the folder is
//                                     the root or lies inside it
//   project_backlinks(path)  async -> [paths of the Markdown files linking to
//                                     path]; never fails (empty without a
//                                     workspace)
//   bootstrap_status(path)   sync  -> {project, stage, done, total} of the
//                                     running first curation of this project,
//                                     {stage "reading", done 0, total 0}
//                                     before its first step, null when none
//                                     runs or another project's runs;
//                                     "no_workspace", "outside_workspace"

#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "curation/bootstrap_progress.h"

namespace mvl {

void register_project_view_commands(CommandTable& table);

Result<json::Value> project_detail_command(CommandContext& ctx, const std::string& path);
Result<std::vector<std::string>> project_backlinks_command(CommandContext& ctx,
                                                           const std::string& path);
Result<json::Value> bootstrap_status(CommandContext& ctx, BootstrapProgress& progress,
                                     const std::string& path);

}  // namespace mvl
