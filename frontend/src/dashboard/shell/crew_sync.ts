// Team project sync of the whole workspace, one project after another.

import { workspaceFolders } from '../../shared/api/folders';
import { crewSync } from '../../shared/api/project_sync';
import { StorageKeys, readStorageJson, writeStorage } from '../../shared/core';
import { shownError } from '../../shared/ipc';

export interface WorkspaceFolder {
  name: string;
  path: string;
  isProject: boolean;
  status?: string | null;
}

export interface CrewSyncResult {
  uploaded: number;
  downloaded: number;
  deleted: number;
  conflicts: number;
  errors: string[];
}

export interface CrewSyncAllResult {
  report: CrewSyncResult;
  errors: string[];
  // The projects whose files are held in conflict, in listing order.
  conflictProjects: string[];
}

// The two calls a run makes: the listing of the workspace's folders and the
// sync of one project by its path (the `workspace_folders` and `crew_sync`
// commands once the team subsystem registers them).
export interface CrewSyncCalls {
  listFolders: () => Promise<WorkspaceFolder[]>;
  syncProject: (path: string) => Promise<Partial<CrewSyncResult> | null>;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// Syncs every project of the workspace that is not archived and adds up the
// results. One project's failure does not stop the others: it is recorded
// as "<name>: <error>", and each error a project reports as "<name>/<error>".
// Rejects only when the workspace cannot be listed.
export async function crewSyncAll(calls: CrewSyncCalls): Promise<CrewSyncAllResult> {
  const folders = await calls.listFolders();
  const projects = (Array.isArray(folders) ? folders : []).filter(
    (folder) => folder.isProject && folder.status !== 'archived',
  );
  const report: CrewSyncResult = { uploaded: 0, downloaded: 0, deleted: 0, conflicts: 0, errors: [] };
  const conflictProjects: string[] = [];
  for (const project of projects) {
    try {
      const result = await calls.syncProject(project.path);
      if (count(result?.conflicts) > 0) conflictProjects.push(project.path);
      report.uploaded += count(result?.uploaded);
      report.downloaded += count(result?.downloaded);
      report.deleted += count(result?.deleted);
      report.conflicts += count(result?.conflicts);
      for (const error of Array.isArray(result?.errors) ? result.errors : []) {
        report.errors.push(`${project.name}/${error}`);
      }
    } catch (error) {
      report.errors.push(`${project.name}: ${shownError(error)}`);
    }
  }
  return { report, errors: report.errors, conflictProjects };
}

// The two storage keys of the last team sync for a root (or for no root).
export function crewKeys(root?: string | null): { lastSync: string; conflicts: string } {
  return { lastSync: StorageKeys.crewLastSync(root), conflicts: StorageKeys.crewConflicts(root) };
}

// What the last team sync of a root found in conflict, kept for the
// settings view: the count and the projects.
export function saveConflicts(root: string | null | undefined, result: CrewSyncAllResult): void {
  writeStorage(StorageKeys.crewConflicts(root), String(result.report.conflicts));
  writeStorage(StorageKeys.crewConflictProjects(root), JSON.stringify(result.conflictProjects));
}

export function readConflictProjects(root: string | null | undefined): string[] {
  const list = readStorageJson(StorageKeys.crewConflictProjects(root));
  return Array.isArray(list) ? list.filter((path): path is string => typeof path === 'string') : [];
}

// The run over the program's own listing and sync commands.
export function syncAllProjects() {
  return crewSyncAll({
    listFolders: () => workspaceFolders(),
    syncProject: (path) => crewSync(path),
  });
}

// The page's one run of the team sync at a time: a manual "sync now" and
// the background sync share it, so they never run side by side; a call
// while a run goes on gets that run's result.
let running: Promise<CrewSyncAllResult> | null = null;

export function syncAllProjectsOnce(): Promise<CrewSyncAllResult> {
  running ??= syncAllProjects().finally(() => {
    running = null;
  });
  return running;
}
