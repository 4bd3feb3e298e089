// The context panel of an agent tab: what the running Claude Code session
// works with, polled while the tab is active (again after 5 s, or after
// 0.8 s while `catching_up` is true), and copying one of its open tasks onto
// the project's board and back. Keys are the back end's, in its order.
//
//   session_context { sessionId, cwd }   -> SessionContext
//   session_task_add { cwd, text }       -> TaskPosition
//   session_task_undo { cwd, column, line } -> null
//
// Errors: "bad_session_id", "home_missing"; for the board edits
// "session_outside_project", "no_tasks_file", "empty_task", "task_exists",
// "no_open_column", "task_changed".

import { invokeCommand } from '../ipc';

export interface SessionOrgCard {
  id: string | null;
  title: string;
  current: boolean;
  tool: string;
}

export interface SessionKnowledgeRef {
  rel_path: string;
  title: string;
  author: string | null;
  /** "read" when the agent read the note, "search" when it only found it. */
  via: 'read' | 'search';
}

export interface SessionCandidate {
  review_id: string;
  key: string;
  statement: string;
  quote: string;
  decision: string | null;
  score: number | null;
}

export interface SessionTask {
  text: string;
  status: string;
  in_tasks: boolean;
}

export interface SessionContext {
  located: boolean;
  catching_up: boolean;
  org_cards: SessionOrgCard[];
  knowledge: SessionKnowledgeRef[];
  candidates: SessionCandidate[];
  curation_on: boolean;
  digest_hour: number;
  /** null for the daily digest at `digest_hour`. */
  digest_every_hours: number | null;
  tasks: SessionTask[];
  tasks_file: boolean;
}

/** Where `sessionTaskAdd` put the task; pass it back to `sessionTaskUndo`. */
export interface TaskPosition {
  column: string;
  line: string;
}

export const sessionContext = (sessionId: string, cwd: string | null) =>
  invokeCommand<SessionContext>('session_context', { sessionId, cwd });
export const sessionTaskAdd = (cwd: string, text: string) =>
  invokeCommand<TaskPosition>('session_task_add', { cwd, text });
export const sessionTaskUndo = (cwd: string, column: string, line: string) =>
  invokeCommand<null>('session_task_undo', { cwd, column, line });
