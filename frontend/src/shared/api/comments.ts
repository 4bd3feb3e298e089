// Comments on workspace documents.
//
//   read_comments { filePath }                          -> [Comment] oldest first
//   add_comment { filePath, text, anchor }              -> Comment
//   resolve_comment { filePath, commentId, resolved }   -> Comment
//   delete_comment { filePath, commentId }              -> null

import { invokeCommand } from '../ipc';

export interface Comment {
  id: string;
  author_id: number;
  author_name: string;
  text: string;
  status: 'active' | 'resolved';
  created_at: number;
  updated_at: number;
  anchor: string | null;
  resolved_by: string | null;
  md_rel_path: string;
}

export const readComments = (filePath: string) => invokeCommand<Comment[]>('read_comments', { filePath });
export const addComment = (filePath: string, text: string, anchor?: string | null) =>
  invokeCommand<Comment>('add_comment', { filePath, text, anchor: anchor ?? null });
export const resolveComment = (filePath: string, commentId: string, resolved: boolean) =>
  invokeCommand<Comment>('resolve_comment', { filePath, commentId, resolved });
export const deleteComment = (filePath: string, commentId: string) =>
  invokeCommand<null>('delete_comment', { filePath, commentId });
