/*
 * Runs a project's first curation as a blocking pool job and reports its end both as the command's
 * answer and as an event. The path is checked first, then the single run slot is claimed, and the
 * slot is released before the end event goes out.
 */
#include "commands/curation/bootstrap.h"

#include <utility>

#include "app/command_args.h"
#include "app/event_names.h"
#include "app/task_pool.h"
#include "commands/guards.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

Result<BootstrapOutcome> bootstrap_project_command(CommandContext& ctx, BootstrapProgress& progress,
                                                   const std::string& path,
                                                   const std::optional<std::string>& hint) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  const fs::path project_dir = project_dir_of(path);
  MVL_ASSIGN_OR_RETURN(const std::string rel, workspace_rel_path(root, project_dir));
  // Refuses the workspace root itself, whose relative path is empty or ".".
  if (rel.empty() || rel == ".") return Error{kOutsideWorkspace};

  // A placeholder that lets the result outlive the block below; each path that leaves the block
  // normally overwrites it.
  Result<BootstrapOutcome> outcome = Error{""};
  {
    BootstrapRun run(progress);
    // Returns before the event code, so a refused call does not announce an end for the run
    // already in progress.
    if (!run.claimed()) return Error{kBootstrapRunning};
    Result<Result<BootstrapOutcome>> done = run_blocking(
        ctx.pool, [&ctx, &progress, root, project_dir, rel, text = hint.value_or("")]() {
          return bootstrap_project(ctx, progress, root, project_dir, rel, text);
        });
    // Folds a failed job and a failed curation into one error, so the code below handles a single
    // case.
    outcome = done.ok() ? std::move(done).value()
                        : Result<BootstrapOutcome>(std::move(done).take_error());
  }  // the slot and the running mark are cleared here, before the end is told

  events::BootstrapDone end{rel, std::nullopt, std::nullopt};
  if (outcome.ok()) {
    if (Result<json::Value> summary = json::to_value(*outcome); summary.ok())
      end.summary = *summary;
  } else {
    end.error = outcome.error();
  }
  events::emit(ctx.events, events::kBootstrapDone, end);
  return outcome;
}

void register_bootstrap_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("bootstrap_project", K::async, bootstrap_project_command,
            state<BootstrapProgress>("state"), arg<std::string>("path"),
            arg<std::optional<std::string>>("hint"));
}

}  // namespace mvl
