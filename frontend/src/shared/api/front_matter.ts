// Changes to the front matter of a project's _project.md or of one Markdown
// file. Each answers null.
//
//   set_project_status { path, status }       planning | active | on-hold |
//                                             done | archived
//   set_project_sharing { path, value }       private | team
//   set_project_curation { project, enabled }
//   set_file_status { path, status }          new | draft | review | done |
//                                             stale | archived; logged with
//                                             its undo

import { invokeCommand } from '../ipc';

export type ProjectStatus = 'planning' | 'active' | 'on-hold' | 'done' | 'archived';
export type FileStatus = 'new' | 'draft' | 'review' | 'done' | 'stale' | 'archived';
export type Sharing = 'private' | 'team';

export const setProjectStatus = (path: string, status: ProjectStatus) =>
  invokeCommand<null>('set_project_status', { path, status });

export const setProjectSharing = (path: string, value: Sharing) =>
  invokeCommand<null>('set_project_sharing', { path, value });

export const setProjectCuration = (project: string, enabled: boolean) =>
  invokeCommand<null>('set_project_curation', { project, enabled });

export const setFileStatus = (path: string, status: FileStatus) =>
  invokeCommand<null>('set_file_status', { path, status });
