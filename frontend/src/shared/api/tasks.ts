// Task boards of the workspace subsystem: the columns of a TASKS.md file.
//
//   read_tasks { path } -> TaskBoard of that file
//   all_tasks           -> the board of every project of the workspace
//   add_task { path, column, text, link, makeStub } -> null
//   move_task { path, fromColumn, fromIndex, toColumn, toIndex } -> null
//   undo_task_move { path, text, landedColumn, landedIndex, backColumn, backIndex } -> null
//
// A project's `path` is its folder or its _project.md.

import { invokeCommand } from '../ipc';

export interface TaskItem {
  done: boolean;
  text: string;
  assignee: string | null;
  tags: string[];
  priority: string | null;
  due: string | null;
  links: string[];
  // The text as a reader sees it: a wiki link inside the sentence stays in
  // place; only the attachment after an arrow drops out (absent from older
  // answers: fall back to `text`).
  shown?: string;
}

export interface TaskColumn {
  title: string;
  tasks: TaskItem[];
}

export interface TaskBoard {
  columns: TaskColumn[];
}

// The board of one project: `project` is the folder's name, `path` the
// TASKS.md file's.
export interface ProjectTasks {
  project: string;
  path: string;
  tasks: TaskBoard;
  // Why the project's board could not be read (its columns are then
  // empty); absent or null when it was read.
  error?: string | null;
}

export const readTasks = (path: string) => invokeCommand<TaskBoard>('read_tasks', { path });
export const allTasks = () => invokeCommand<ProjectTasks[]>('all_tasks');

export const addTask = (path: string, column: string, text: string, link: string | null, makeStub: boolean) =>
  invokeCommand<null>('add_task', { path, column, text, link, makeStub });
export const moveTask = (path: string, fromColumn: string, fromIndex: number, toColumn: string, toIndex: number) =>
  invokeCommand<null>('move_task', { path, fromColumn, fromIndex, toColumn, toIndex });

// The undo arguments of a logged move, as the activity entry holds them.
export interface TaskMoveUndo {
  path: string;
  text: string;
  landedColumn: string;
  landedIndex: number;
  backColumn: string;
  backIndex: number;
}
export const undoTaskMove = (args: TaskMoveUndo) => invokeCommand<null>('undo_task_move', { ...args });
