// Folders of the workspace subsystem: where the workspace is and what its
// folders hold. Paths are absolute; a path argument must be the workspace
// root or lie inside it ("outside_workspace"); commands that need an
// existing workspace fail with "no_workspace".
//
//   get_workspace            -> the root when it exists, else null
//   (the workspace is chosen through the folder dialog, `pick_workspace`
//   in ./pickers; pages may not set it by itself)
//   create_folder { name }   -> the new folder's path; "empty_folder_name"
//   folder_detail { path }   -> FolderDetail; "not_a_folder"
//   paths_exist { paths }    -> one flag per path
//   list_workspace_md        -> the root's Markdown files and folders
//   workspace_folders        -> the root's folders with their project
//                               front matter, by name
//   list_dir { path }        -> a folder's Markdown files and folders,
//                               files first

import { invokeCommand } from '../ipc';

// One entry of a folder listing (hidden names are left out).
export interface DirEntry {
  kind: 'file' | 'dir';
  name: string;
  path: string;
}

// A document of a folder listing. `group` is the sub-folder that holds it
// (empty for the folder itself); `mtime` is in Unix seconds; `status`,
// `author` and `tags` come from a Markdown file's front matter.
export interface FolderFile {
  name: string;
  path: string;
  group: string;
  status: string | null;
  author: string | null;
  tags: string[];
  mtime: number;
  // For a sync conflict copy (status "conflict"): the file it stands beside.
  conflictOf?: string;
}

export interface FolderRef {
  name: string;
  path: string;
}

export interface FolderDetail {
  name: string;
  fileCount: number;
  files: FolderFile[];
  // Loose Markdown files at the folder's top.
  orphans: FolderRef[];
  // Markdown files by status ("untracked" without one).
  statusCounts: Record<string, number>;
}

// One top-level folder of the workspace. `cloud_id` keeps the back end's
// snake-case key.
export interface WorkspaceFolder {
  name: string;
  path: string;
  fileCount: number;
  isProject: boolean;
  status: string | null;
  sharing: string | null;
  title: string | null;
  // The project's `description`.
  brief: string | null;
  cloud_id: number | null;
}

export const getWorkspace = () => invokeCommand<string | null>('get_workspace');
export const createFolder = (name: string) => invokeCommand<string>('create_folder', { name });
export const folderDetail = (path: string) => invokeCommand<FolderDetail>('folder_detail', { path });
export const pathsExist = (paths: string[]) => invokeCommand<boolean[]>('paths_exist', { paths });
export const listWorkspaceMd = () => invokeCommand<DirEntry[]>('list_workspace_md');
export const listDir = (path: string) => invokeCommand<DirEntry[]>('list_dir', { path });
export const workspaceFolders = () => invokeCommand<WorkspaceFolder[]>('workspace_folders');
