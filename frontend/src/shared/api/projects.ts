// Projects of the workspace subsystem: creating and repairing project
// folders, the agent files the program manages, and the lint of the whole
// workspace.
//
//   fix_project { path }         -> the paths it created; `path` is a project
//                                   folder or its _project.md
//   scaffold_project { name }    -> the new project folder's path
//   scaffold_workspace { tools } -> the paths it created; tools null means
//                                   claude and codex
//   update_agent_configs         -> the paths it rewrote
//   analyze_workspace            -> WorkspaceAnalysis

import { invokeCommand } from '../ipc';

export type AgentTool = 'claude' | 'codex';

// A Markdown document of the workspace; `file_type` is its front matter's
// `type`.
export interface WorkspaceFile {
  path: string;
  name: string;
  status: string | null;
  file_type: string | null;
  title: string | null;
  tags: string[];
}

// A project's _project.md.
export interface ProjectSummary {
  path: string;
  title: string | null;
  status: string | null;
}

export interface LintIssue {
  path: string;
  severity: 'warning' | 'info';
  code: string;
  message: string;
}

export interface WorkspaceAnalysis {
  files: WorkspaceFile[];
  projects: ProjectSummary[];
  lint: LintIssue[];
}

export const fixProject = (path: string) => invokeCommand<string[]>('fix_project', { path });
export const scaffoldProject = (name: string) => invokeCommand<string>('scaffold_project', { name });
export const scaffoldWorkspace = (tools?: AgentTool[] | null) =>
  invokeCommand<string[]>('scaffold_workspace', { tools: tools ?? null });
export const updateAgentConfigs = () => invokeCommand<string[]>('update_agent_configs');
export const analyzeWorkspace = () => invokeCommand<WorkspaceAnalysis>('analyze_workspace');
