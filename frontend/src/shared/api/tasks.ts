// Task boards of the workspace subsystem: the columns of a TASKS.md file.
//
//   read_tasks { path } -> TaskBoard of that file
//   all_tasks           -> the board of every project of the workspace

import { invokeCommand } from '../ipc';

export interface TaskItem {
  done: boolean;
  text: string;
  assignee: string | null;
  tags: string[];
  priority: string | null;
  due: string | null;
  links: string[];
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
}

export const readTasks = (path: string) => invokeCommand<TaskBoard>('read_tasks', { path });
export const allTasks = () => invokeCommand<ProjectTasks[]>('all_tasks');
