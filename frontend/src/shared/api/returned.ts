// Knowledge handed back by the team: list, dismiss, take a shared fact back
// to private, or turn a return into a task.
//
//   list_returned                                        -> ReturnedItem[], newest first
//   dismiss_returned { project, kind, relPath, at }      -> null
//   keep_returned_private { project, relPath }           -> the private file's name
//   task_from_returned { project, kind, relPath, at, reason } -> null

import { invokeCommand } from '../ipc';

export interface ReturnedItem {
  project: string;
  project_dir: string;
  path: string;
  kind: string;
  relPath: string;
  reason: string;
  at: string;
  by: string | null;
  statement: string | null;
  card: string | null;
}

export const listReturned = () => invokeCommand<ReturnedItem[]>('list_returned');
export const dismissReturned = (project: string, kind: string, relPath: string, at: string) =>
  invokeCommand<null>('dismiss_returned', { project, kind, relPath, at });
export const keepReturnedPrivate = (project: string, relPath: string) =>
  invokeCommand<string>('keep_returned_private', { project, relPath });
export const taskFromReturned = (project: string, kind: string, relPath: string, at: string, reason: string) =>
  invokeCommand<null>('task_from_returned', { project, kind, relPath, at, reason });
