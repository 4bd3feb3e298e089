#pragma once
// The first curation of a project from its agents' session history
// (curation/bootstrap.h). One runs at a time in the program.
//
//   bootstrap_project(path, hint?)  async -> BootstrapOutcome {sessions,
//        fragments, chosen, batches, facts, tasks, failed}; `path` is the
//        project folder or its `_project.md`, `hint` a short description
//        (absent or null: none). While it runs: "bootstrap-progress"
//        {done, project, stage, total}; "files-changed" when the hint
//        replaced the description's placeholder; "curation-changed" on
//        success; at its end (after the running mark is cleared)
//        "bootstrap-done" {project, summary} or {project, error}.
//        Errors: "no_workspace", "outside_workspace" (the root itself
//        included), "bootstrap_running" (no event then), "home_missing",
//        "no_sessions", "history_unreadable", "claude_not_found", the
//        claude run's texts, I/O texts.
//
// The progress of a running curation is read by `bootstrap_status`
// (commands/documents/project_view.h).

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "curation/bootstrap.h"

namespace mvl {

void register_bootstrap_commands(CommandTable& table);

Result<BootstrapOutcome> bootstrap_project_command(CommandContext& ctx, BootstrapProgress& progress,
                                                   const std::string& path,
                                                   const std::optional<std::string>& hint);

}  // namespace mvl
