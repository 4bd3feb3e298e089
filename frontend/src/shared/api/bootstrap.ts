// A project's first curation from the agent sessions of its last 30 days.
// While it runs the back end sends `bootstrap-progress` {project, stage,
// done, total}; its end is `bootstrap-done` {project, summary | error}.
// Only one runs at a time in the program.
//
//   bootstrap_project { path, hint? } -> BootstrapSummary (async: claude runs);
//                                        "bootstrap_running", "no_sessions",
//                                        "history_unreadable", "claude_not_found",
//                                        "no_workspace", "outside_workspace", ...
//
// The progress of a run that is already going comes from `bootstrap_status`
// (project_view.ts).

import { invokeCommand } from '../ipc';

export interface BootstrapSummary {
  sessions: number;
  fragments: number;
  chosen: number;
  batches: number;
  facts: number;
  tasks: number;
  failed: number;
}

// `hint` is left out when it is empty.
export const bootstrapProject = (path: string, hint?: string) =>
  invokeCommand<BootstrapSummary>('bootstrap_project', hint ? { path, hint } : { path });
