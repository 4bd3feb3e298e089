// My tasks: the open and closed task rows of every project's board, the
// done-column rule and the undo of a completion.

import type { ProjectTasks, TaskBoard, TaskItem } from '../../shared/api';
import type { DigestProposalView } from '../../shared/api/review';

const DONE_TITLES = ['done', 'gotowe', 'zrobione', 'zakończone', 'completed'];

// A column whose title, without leading marks (emoji, symbols) and in lower
// case, is one of the done words.
export function isDoneColumn(title: string): boolean {
  const word = title
    .trim()
    .replace(/^[^\p{L}\p{N}]+/u, '')
    .toLowerCase();
  return DONE_TITLES.includes(word);
}

export interface OpenRow {
  project: string;
  dir: string;
  column: string;
  columnIndex: number;
  task: TaskItem;
  doneTarget: { column: string; index: number } | null;
  key: string;
}

export interface ClosedRow {
  project: string;
  dir: string;
  column: string;
  columnIndex: number;
  task: TaskItem;
  reopenTarget: { column: string; index: number } | null;
}

export const boardDir = (path: string) => path.replace(/[/\\]TASKS\.md$/, '');

export function openRows(boards: readonly ProjectTasks[]): OpenRow[] {
  const rows: OpenRow[] = [];
  for (const board of boards) {
    const dir = boardDir(board.path);
    const done = board.tasks.columns.find((column) => isDoneColumn(column.title));
    const doneTarget = done ? { column: done.title, index: done.tasks.length } : null;
    for (const column of board.tasks.columns) {
      column.tasks.forEach((task, columnIndex) => {
        if (task.done) return;
        rows.push({
          project: board.project,
          dir,
          column: column.title,
          columnIndex,
          task,
          doneTarget,
          key: [dir, column.title, columnIndex].join('\u0000'),
        });
      });
    }
  }
  return rows;
}

export function closedRows(boards: readonly ProjectTasks[]): ClosedRow[] {
  const rows: ClosedRow[] = [];
  for (const board of boards) {
    const dir = boardDir(board.path);
    const columns = board.tasks.columns;
    const open = columns.find((column) => !isDoneColumn(column.title));
    const pass = (inDone: boolean) => {
      for (const column of columns) {
        if (isDoneColumn(column.title) !== inDone) continue;
        for (let i = column.tasks.length - 1; i >= 0; i--) {
          const task = column.tasks[i];
          if (!task.done) continue;
          rows.push({
            project: board.project,
            dir,
            column: column.title,
            columnIndex: i,
            task,
            reopenTarget: inDone && open ? { column: open.title, index: 0 } : null,
          });
        }
      }
    };
    pass(true);
    pass(false);
  }
  return rows;
}

export interface Completion {
  dir: string;
  text: string;
  fromColumn: string;
  fromIndex: number;
  doneColumn: string;
  doneIndex: number;
}

// The move that takes a completion back on the board as it is now, or null
// when the task or either column is gone (the board changed meanwhile).
export function undoMove(board: TaskBoard, done: Completion) {
  const doneColumn = board.columns.find((column) => column.title === done.doneColumn);
  const back = board.columns.find((column) => column.title === done.fromColumn);
  if (!doneColumn || !back) return null;
  let index = doneColumn.tasks[done.doneIndex]?.text === done.text ? done.doneIndex : -1;
  if (index < 0) index = doneColumn.tasks.findIndex((task) => task.text === done.text);
  if (index < 0) return null;
  return {
    fromColumn: done.doneColumn,
    fromIndex: index,
    toColumn: done.fromColumn,
    toIndex: Math.min(done.fromIndex, back.tasks.length),
  };
}

// The tasks an agent session says are done and the user has not decided:
// project and trimmed task text joined by U+0000.
export const hintKey = (project: string, text: string) => `${project}\u0000${text.trim()}`;

export function agentHints(proposals: readonly Pick<DigestProposalView, 'project' | 'suggestions'>[]): Set<string> {
  const keys = new Set<string>();
  for (const p of proposals) {
    for (const s of p.suggestions) if (s.kind === 'task_done' && !s.decision) keys.add(hintKey(p.project, s.path));
  }
  return keys;
}
