// The day overview of the Today view.
//
//   daily_overview { sinceSecs? }  -> DayOverview; the empty overview (today
//                                     "") without a workspace folder

import { invokeCommand } from '../ipc';

export interface UiMessage {
  key: string;
  args: Record<string, string>;
}

export type DayItemKind = 'due' | 'milestone' | 'deadline' | 'review' | 'comment' | 'fact' | 'task_done';

export interface DayItem {
  key: string;
  kind: DayItemKind;
  title: string;
  project: string;
  project_path: string;
  target_kind: 'task' | 'project' | 'file' | 'inbox';
  target_path: string;
  task_text: string | null;
  date: string | null;
  ts: number | null;
  day_offset: number | null;
  overdue: boolean;
  meta: string | null;
  title_msg?: UiMessage;
  meta_msg?: UiMessage;
}

export interface ShareableFacts {
  projects: number;
  shared_projects: number;
  private_facts: number;
  team_facts: number;
}

export interface DayOverview {
  today: string;
  me: string | null;
  now: DayItem[];
  waiting_on: DayItem[];
  week: DayItem[];
  beyond: DayItem | null;
  since: DayItem[];
  shareable_facts: number;
  shareable_projects: string[];
  circles: ShareableFacts;
}

export const dailyOverview = (sinceSecs: number | null = null) =>
  invokeCommand<DayOverview>('daily_overview', { sinceSecs });
