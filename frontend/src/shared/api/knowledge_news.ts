// The team's knowledge notes the user has not read yet.
//
//   mark_knowledge_read { project, file,  -> null; "no_workspace",
//     statement }                            "bad_fact_path", "fact_gone"
//   project_knowledge_news               -> the unread notes of the last 14
//                                           days, newest first

import { invokeCommand } from '../ipc';

export interface KnowledgeNewsItem {
  project: string;
  file: string;
  path: string;
  author: string;
  statement: string;
  ts: number;
  source: string;
}

export const markKnowledgeRead = (project: string, file: string, statement: string) =>
  invokeCommand<null>('mark_knowledge_read', { project, file, statement });
export const projectKnowledgeNews = () => invokeCommand<KnowledgeNewsItem[]>('project_knowledge_news');
