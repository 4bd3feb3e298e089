// Actions from a document's margin and the project view on fact files.
//
//   promote_fact { project, file, asName } -> null; shares the private fact
//     file as knowledge/<asName or file>; "outside_workspace",
//     "bad_fact_file", "fact_gone", "fact_file_exists"
//   knowledge_candidates { file, text, sphere, limit } -> KnowledgeCandidate[],
//     best keyword match first, at most `limit` and never more than 6; cards
//     of the team's synced collections only with `sphere`; "Path outside
//     workspace"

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
