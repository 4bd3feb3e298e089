// Decision requests and the manager overview. The answers are the portal's
// JSON, passed through; "invalid_input" for a refused argument or body.

import { invokeCommand } from '../ipc';

export type DecisionBox = 'to_me' | 'from_me' | 'project';

export interface DecisionListOptions {
  projectId?: number | null;
  status?: 'open' | 'recent' | null;
  limit?: number | null;
}

export const decisionRequests = (which: DecisionBox, options: DecisionListOptions = {}) =>
  invokeCommand<{ requests: unknown[] }>('decision_requests', { which, ...options });
export const createDecisionRequest = (body: Record<string, unknown>) =>
  invokeCommand<unknown>('create_decision_request', { body });
export const actOnDecisionRequest = (id: number, body: Record<string, unknown>) =>
  invokeCommand<unknown>('act_on_decision_request', { id, body });
export const managerOverview = () => invokeCommand<unknown>('manager_overview');
