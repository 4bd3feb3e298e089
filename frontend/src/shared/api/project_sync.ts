// The sync of one shared project folder with its team copy on the portal.
//
//   crew_sync { project } -> CrewSyncSummary; "not_signed_in",
//     "outside_workspace", "project_folder_missing", the duplicate message,
//     "Unauthorized", "RateLimited", "API error: …". Per-file failures come
//     back in `errors`, one "<path>: <text>" each.

import { invokeCommand } from '../ipc';

export interface CrewSyncSummary {
  uploaded: number;
  downloaded: number;
  deleted: number;
  conflicts: number;
  errors: string[];
}

export const crewSync = (project: string) => invokeCommand<CrewSyncSummary>('crew_sync', { project });
