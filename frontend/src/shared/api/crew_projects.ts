// Pairing the workspace's projects with the team's projects on the portal.
//
//   crew_share { project }                       -> the cloud id; "name-taken",
//     "outside_workspace" (also for the workspace root), "no_organization"
//   crew_adopt { cloudId, name }                 -> CrewSyncSummary;
//     "folder_exists: <name>", "bad_project_name", "project_moved"
//   crew_list_remote                             -> RemoteProject[]
//   retire_project { project }                   -> null; "Forbidden",
//     "team_copy_unconfirmed", "project_not_published", the duplicate message
//   delete_project { project, retire, deleteLocal } -> null;
//     "outside_workspace", "trash_failed: …", "trash_after_delete_failed: …"
// Every call that reaches the portal: "not_signed_in", "Unauthorized",
// "RateLimited", "API error: …".

import { invokeCommand } from '../ipc';
import type { CrewSyncSummary } from './project_sync';

export interface RemoteProject {
  id: number;
  name: string;
  status: string | null;
  fileCount: number;
  lastSyncAt: string | null;
  visibility: string | null;
  ownerUserId: number | null;
}

export const crewShare = (project: string) => invokeCommand<number>('crew_share', { project });
export const crewAdopt = (cloudId: number, name: string) =>
  invokeCommand<CrewSyncSummary>('crew_adopt', { cloudId, name });
export const crewListRemote = () => invokeCommand<RemoteProject[]>('crew_list_remote');
export const retireProject = (project: string) => invokeCommand<null>('retire_project', { project });
export const deleteProject = (project: string, retire: boolean, deleteLocal: boolean) =>
  invokeCommand<null>('delete_project', { project, retire, deleteLocal });
