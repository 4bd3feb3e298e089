// The workspace's activity log: every change the user can look back on,
// with the call that takes it back.
//
//   activity_list { limit }  -> [Activity] newest first; limit null: 500

import { invokeCommand } from '../ipc';

export interface Undo {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Activity {
  id: string;
  ts: number;
  actor: string;
  kind: string;
  title: string;
  project?: string;
  target?: string;
  detail?: string;
  undo?: Undo;
  undone_at?: number;
}

export const activityList = (limit?: number | null) =>
  invokeCommand<Activity[]>('activity_list', { limit: limit ?? null });
