// Actions from a document's margin and the project view on fact files.
//
//   promote_fact { project, file, asName } -> null; shares the private fact
//     file as knowledge/<asName or file>; "outside_workspace",
//     "bad_fact_file", "fact_gone", "fact_file_exists"
//   knowledge_candidates { file, text, sphere, limit } -> KnowledgeCandidate[],
//     best keyword match first, at most `limit` and never more than 6; cards
//     of the team's synced collections only with `sphere`; "Path outside
//     workspace"
//   margin_context { file }                    -> MarginContext
//   add_doc_task { file, text }                -> DocTaskReceipt; "no_tasks_file",
//     "empty_task", "no_open_column", "task_exists_at: <line>"
//   undo_doc_task { file, line, text }         -> null
//   save_doc_fact { file, statement, paragraph, decision, supersedes }
//                                              -> DocFactReceipt; "empty_fact"
//   undo_doc_fact { file, name, decision, hash } -> null; "file_changed: <path>"
//   The four writing commands need the file in a project
//   ("file_outside_project").

import { invokeCommand } from '../ipc';

export const promoteFact = (project: string, file: string, asName: string | null = null) =>
  invokeCommand<null>('promote_fact', { project, file, asName });

// Knowledge that may bear on a text: a note of the document's project or a
// card of a synced collection.
export interface KnowledgeCandidate {
  id: string;
  kind: 'note' | 'card';
  title: string | null;
  text: string;
  source: string;
  author: string | null;
  approvedBy: string | null;
  governed: boolean;
  date: string | null;
  origin: string | null;
  collectionId: number | null;
}

export const knowledgeCandidates = (file: string, text: string, sphere: boolean, limit: number | null = null) =>
  invokeCommand<KnowledgeCandidate[]>('knowledge_candidates', { file, text, sphere, limit });

// Where a document stands: its project (null outside one), its path there,
// whether the project is shared with the team and has a TASKS.md.
export interface MarginContext {
  project: string | null;
  projectDir: string | null;
  relPath: string;
  shared: boolean;
  hasTasks: boolean;
}

export interface DocTaskReceipt {
  line: number;
  column: string;
  text: string;
}

export interface DocFactReceipt {
  file: string;
  decision: 'share' | 'keep';
  path: string;
  hash: string;
}

export const marginContext = (file: string) => invokeCommand<MarginContext>('margin_context', { file });
export const addDocTask = (file: string, text: string) => invokeCommand<DocTaskReceipt>('add_doc_task', { file, text });
export const undoDocTask = (file: string, line: number, text: string) =>
  invokeCommand<null>('undo_doc_task', { file, line, text });
export const saveDocFact = (
  file: string,
  statement: string,
  paragraph: number,
  decision: 'share' | 'keep',
  supersedes: string | null,
) => invokeCommand<DocFactReceipt>('save_doc_fact', { file, statement, paragraph, decision, supersedes });
export const undoDocFact = (file: string, name: string, decision: 'share' | 'keep', hash: string) =>
  invokeCommand<null>('undo_doc_fact', { file, name, decision, hash });
