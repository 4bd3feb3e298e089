// Calls of the shell and the Workspace frame to commands whose subsystems
// (workspace picking) are not registered yet. Every
// caller treats a failure as its stated fallback.

import { invokeCommand } from '../../shared/ipc';

export type { Identity } from '../../shared/api/account';
export type { RemoteProject } from '../../shared/api/crew_projects';

export const pickWorkspace = () => invokeCommand<boolean>('pick_workspace');
