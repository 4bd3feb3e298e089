// Types of the shell and the Workspace frame that come from other topics.

export type { Identity } from '../../shared/api/account';
export type { RemoteProject } from '../../shared/api/crew_projects';
