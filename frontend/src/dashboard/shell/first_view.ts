// The data of the dashboard's first view, asked for as soon as the page's
// scripts run instead of after its first frames: the workspace, then at once
// whether it is empty and its folders (the side bar's projects). The shell
// takes each answer once, for its first render; every later read asks the
// program again.

import { type WorkspaceFolder, getWorkspace, listDir, workspaceFolders } from '../../shared/api';

export interface WorkspaceState {
  // The workspace folder; null when none is set or it cannot be read.
  root: string | null;
  // The folder holds nothing (or cannot be listed).
  empty: boolean;
}

export interface WorkspaceReads {
  getWorkspace: () => Promise<string | null | undefined>;
  listDir: (path: string) => Promise<readonly unknown[]>;
  workspaceFolders: () => Promise<WorkspaceFolder[]>;
}

const programReads: WorkspaceReads = { getWorkspace, listDir, workspaceFolders };

// The workspace and whether it is empty.
export async function readWorkspace(reads: WorkspaceReads = programReads): Promise<WorkspaceState> {
  let root: string | null;
  try {
    root = (await reads.getWorkspace()) ?? null;
  } catch {
    root = null;
  }
  if (!root) return { root, empty: false };
  try {
    return { root, empty: (await reads.listDir(root)).length === 0 };
  } catch {
    return { root, empty: true };
  }
}

let firstWorkspace: Promise<WorkspaceState> | null = null;
let firstFolders: { root: string; list: WorkspaceFolder[] } | null = null;

// Starts the first reads; the folders are asked for beside the emptiness
// check, once the workspace is known.
export function startFirstView(reads: WorkspaceReads = programReads): void {
  firstFolders = null;
  const workspace = readWorkspace({
    ...reads,
    listDir: (path) => {
      const folders = reads.workspaceFolders().then(
        (list) => {
          firstFolders = { root: path, list };
        },
        () => {},
      );
      return Promise.all([reads.listDir(path), folders]).then(([entries]) => entries);
    },
  });
  firstWorkspace = workspace;
}

// The first workspace read, once; null when none was started or it is taken.
export function takeFirstWorkspace(): Promise<WorkspaceState> | null {
  const workspace = firstWorkspace;
  firstWorkspace = null;
  return workspace;
}

// The folders read with the first workspace, when they are of `root`.
export function firstFoldersOf(root: string): WorkspaceFolder[] | null {
  return firstFolders && firstFolders.root === root ? firstFolders.list : null;
}

// As firstFoldersOf, and forgets them: the next read asks the program.
export function takeFirstFolders(root: string): WorkspaceFolder[] | null {
  const list = firstFoldersOf(root);
  firstFolders = null;
  return list;
}
