// Linked roots of the workspace subsystem: folders outside the workspace
// that belong to one of its projects.
//
//   list_linked_roots                     -> [LinkedRoot] in file order
//   add_linked_root { path, project }     -> null
//   remove_linked_root { path, project }  -> null; project null removes the
//                                            folder from every project

import { invokeCommand } from '../ipc';

export interface LinkedRoot {
  path: string;
  project: string;
}

export const listLinkedRoots = () => invokeCommand<LinkedRoot[]>('list_linked_roots');
export const addLinkedRoot = (path: string, project: string) =>
  invokeCommand<null>('add_linked_root', { path, project });
export const removeLinkedRoot = (path: string, project?: string | null) =>
  invokeCommand<null>('remove_linked_root', { path, project: project ?? null });
