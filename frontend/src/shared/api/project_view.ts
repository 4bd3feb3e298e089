// The project screen's reads: everything shown about one project, the
// files linking to a document, and the progress of a project's first
// curation that is already running.
//
//   project_detail { path }     -> ProjectView; `path` is a project folder or
//                                  its _project.md
//   project_backlinks { path }  -> paths of the Markdown files linking to path
//   bootstrap_status { path }   -> BootstrapProgress of this project's running
//                                  first curation, or null

import { invokeCommand } from '../ipc';
import type { FolderFile } from './folders';
import type { TaskBoard } from './tasks';

export interface HealthIssue {
  code: string;
  label: string;
  severity: 'error' | 'info';
  fixable: boolean;
}

export interface ProjectHealth {
  complete: boolean;
  score: number;
  missing: HealthIssue[];
}

export interface StatusSections {
  changed: string[];
  attention: string[];
  next: string[];
}

export interface Milestone {
  date: string;
  label: string;
}

export interface ProjectMeta {
  title: string | null;
  status: string | null;
  owner: string | null;
  deadline: string | null;
  brief: string | null;
  milestones: Milestone[];
  sharing: string | null;
  team_id: number | null;
  owner_user_id: number | null;
  moved: boolean;
  curation: boolean;
  private_facts: string[];
  // What each private fact says (its title or statement), in their order.
  private_fact_titles?: string[];
  team_facts: number;
  team_fact_files: string[];
  team_fact_titles?: string[];
  no_access: boolean;
  cloud_id: number | null;
}

export interface ProjectView {
  meta: ProjectMeta;
  health: ProjectHealth;
  tasks: TaskBoard;
  status_sections: StatusSections;
  files: FolderFile[];
  filesToReview: number;
  orphans: { name: string; path: string }[];
}

export interface BootstrapProgress {
  project: string;
  stage: string;
  done: number;
  total: number;
}

export const projectDetail = (path: string) => invokeCommand<ProjectView>('project_detail', { path });

export const projectBacklinks = (path: string) => invokeCommand<string[]>('project_backlinks', { path });

export const bootstrapStatus = (path: string) => invokeCommand<BootstrapProgress | null>('bootstrap_status', { path });
