// Calls of the shell and the Workspace frame to commands whose subsystems
// (inbox, team project sync) are not registered yet. Every
// caller treats a failure as its stated fallback.

import { invokeCommand } from '../../shared/ipc';

export type { Identity } from '../../shared/api/account';

export interface InboxCounts {
  notes: number;
  journal: number;
  digest_work: number;
  facts_open: number;
  pm_reports: number;
  decisions: number;
  work: number;
}

export interface RemoteProject {
  id: number | string;
  name: string;
  status?: string;
  fileCount?: number;
}

export const pickWorkspace = () => invokeCommand<boolean>('pick_workspace');
export const inboxCounts = () => invokeCommand<InboxCounts>('inbox_counts');
export const frictionLastScan = () => invokeCommand<number>('friction_last_scan');
export const backgroundOverview = () =>
  invokeCommand<{ status?: { digest_running?: boolean } }>('background_overview');
export const crewSync = (project: string) => invokeCommand<Record<string, unknown>>('crew_sync', { project });
export const crewListRemote = () => invokeCommand<RemoteProject[]>('crew_list_remote');
export const crewAdopt = (cloudId: number | string, name: string) =>
  invokeCommand<unknown>('crew_adopt', { cloudId, name });
