// The signed-in account: the cached identity, the portal address and the
// portal's kind. No page reads or replaces the desktop token: the back end
// keeps it and refuses the token commands to every page.
//
//   delete_token             -> null
//   disconnect               -> null; emits "auth-changed"
//   set_backend_url { url }  -> null; "unknown_server"; a new portal signs
//                               out and emits "auth-changed"
//   get_identity             -> Identity or null
//   refresh_identity         -> Identity; "not_signed_in", the portal's
//                               error texts
//   backend_status           -> BackendStatus
//   agent_knowledge { tabId } -> AgentKnowledge: whether the tab's agent has
//                               the knowledge tool server, and its address

import { invokeCommand } from '../ipc';

export interface TeamInfo {
  id: number;
  name: string;
  slug: string;
}

export interface IdentityGroup {
  id: number;
  name: string;
  isManager: boolean;
}

export interface Identity {
  id: number;
  email: string;
  name: string | null;
  team_id: number;
  teams: TeamInfo[];
  role: string | null;
  groups: IdentityGroup[];
}

export interface BackendStatus {
  kind: 'portal' | 'legacy' | 'unknown';
  version: string | null;
  environment: string | null;
  status: string | null;
}

export interface AgentKnowledge {
  attached: boolean;
  url: string | null;
}

export const deleteToken = () => invokeCommand<null>('delete_token');
export const disconnect = () => invokeCommand<null>('disconnect');
export const setBackendUrl = (url: string) => invokeCommand<null>('set_backend_url', { url });
export const getIdentity = () => invokeCommand<Identity | null>('get_identity');
export const refreshIdentity = () => invokeCommand<Identity>('refresh_identity');
export const backendStatus = () => invokeCommand<BackendStatus>('backend_status');
export const agentKnowledge = (tabId: string) => invokeCommand<AgentKnowledge>('agent_knowledge', { tabId });
