// Calls of the shell and the Workspace frame to commands whose subsystems
// (inbox counts) are not registered yet. Every
// caller treats a failure as its stated fallback.

import { invokeCommand } from '../../shared/ipc';

export type { Identity } from '../../shared/api/account';
export type { RemoteProject } from '../../shared/api/crew_projects';

export interface InboxCounts {
  notes: number;
  journal: number;
  digest_work: number;
  facts_open: number;
  pm_reports: number;
  decisions: number;
  work: number;
}

export const pickWorkspace = () => invokeCommand<boolean>('pick_workspace');
export const inboxCounts = () => invokeCommand<InboxCounts>('inbox_counts');
