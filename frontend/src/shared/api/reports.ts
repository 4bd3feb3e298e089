// Project lead, report recipients, weekly reports and assessments. The
// answers are the portal's JSON, passed through. "invalid_input" for an id
// below 1 or a refused assessment body; project_report updates the inbox
// counters and may emit "inbox-counts-changed".

import { invokeCommand } from '../ipc';

export interface AssessmentBody {
  action: 'send' | 'same' | 'undo' | 'pause';
  week: string;
  expectedRevision: number;
  actionId: string;
  status?: 'on_track' | 'at_risk' | 'blocked' | null;
  reason?: string | null;
}

export const projectLead = (cloudId: number) => invokeCommand<unknown>('project_lead', { cloudId });
export const setProjectLead = (cloudId: number, pmUserId: number) =>
  invokeCommand<unknown>('set_project_lead', { cloudId, pmUserId });
export const reportRecipients = () => invokeCommand<unknown>('report_recipients');
export const setReportRecipient = (groupId: number, userId: number | null) =>
  invokeCommand<unknown>('set_report_recipient', { groupId, userId });
export const projectReport = (cloudId: number) => invokeCommand<unknown>('project_report', { cloudId });
export const assessmentAction = (cloudId: number, body: AssessmentBody) =>
  invokeCommand<unknown>('assessment_action', { cloudId, body });
