// Where the Today view's items lead: the calls into the rest of the
// dashboard, and the one that opens an item.

import type { TodayItem } from './today';

export interface TodayNav {
  openFile: (path: string) => void;
  openReview: (path: string) => void;
  openProject: (projectPath: string) => void;
  openTask: (projectPath: string, taskText: string) => void;
  openInbox: () => void;
  openFacts: () => void;
  openAgent: (folder: string, label?: string) => void;
  focusAgentTab: (tabId: string) => void;
  openKnowledge: (path: string, name: string) => void;
  openSettings: () => void;
}

// Opens what an item points at; an item of the waiting list opens its file
// rather than its review.
export function openItem(nav: TodayNav, item: TodayItem, waitingList = false) {
  switch (item.target_kind) {
    case 'task':
      return nav.openTask(item.project_path, item.task_text || item.title);
    case 'file':
      return item.kind === 'review' && !waitingList ? nav.openReview(item.target_path) : nav.openFile(item.target_path);
    case 'project':
      return nav.openProject(item.project_path);
    case 'inbox':
      return nav.openInbox();
    case 'agent':
      return nav.focusAgentTab(item.target_path);
    default:
      return undefined;
  }
}
