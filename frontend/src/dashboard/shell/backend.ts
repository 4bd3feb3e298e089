// Calls of the shell and the Workspace frame to commands whose subsystems
// (application shell, team portal, knowledge sync) are not wrapped in
// shared/api yet. Every caller treats a failure as its stated fallback.

import { invokeCommand } from '../../shared/ipc';

export interface InboxCounts {
  notes: number;
  journal: number;
  digest_work: number;
  facts_open: number;
  pm_reports: number;
  decisions: number;
  work: number;
}

export interface Identity {
  id?: number | string;
  name?: string | null;
  email?: string | null;
  team_id?: number | string | null;
  teams?: { id: number | string; name: string }[];
}

export interface RemoteProject {
  id: number | string;
  name: string;
  status?: string;
  fileCount?: number;
}

export interface SyncedCollection {
  path: string;
  name: string;
  cardCount?: number;
}

export const pickWorkspace = () => invokeCommand<boolean>('pick_workspace');
export const takePendingView = () => invokeCommand<string | null>('take_pending_view');
export const refreshIdentity = () => invokeCommand<unknown>('refresh_identity');
export const inboxCounts = () => invokeCommand<InboxCounts>('inbox_counts');
export const frictionLastScan = () => invokeCommand<number>('friction_last_scan');
export const backgroundOverview = () =>
  invokeCommand<{ status?: { digest_running?: boolean } }>('background_overview');
export const crewSync = (project: string) => invokeCommand<Record<string, unknown>>('crew_sync', { project });
export const crewListRemote = () => invokeCommand<RemoteProject[]>('crew_list_remote');
export const crewAdopt = (cloudId: number | string, name: string) =>
  invokeCommand<unknown>('crew_adopt', { cloudId, name });
export const listKnowledge = () => invokeCommand<SyncedCollection[]>('list_knowledge');
export const getIdentity = () => invokeCommand<Identity | null>('get_identity');
