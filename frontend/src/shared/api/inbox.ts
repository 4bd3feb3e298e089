// The inbox of captured notes and their filing as tasks or knowledge.
//
//   capture_note { text, url }          -> the new note's path
//   list_inbox                          -> InboxItem[], newest first
//   discard_inbox_item { path }         -> null (the note goes to .trash)
//   note_to_task { path, project }      -> NoteReceipt
//   note_to_knowledge { path, project } -> NoteReceipt (the knowledge note is
//                                          shared with the project's team)
//   undo_note { receipt }               -> null
//   inbox_counts                        -> InboxCounts (the badge's numbers)

import { invokeCommand } from '../ipc';

export interface InboxItem {
  path: string;
  title: string;
  snippet: string;
  captured_at: number;
  resource: string | null;
}

// What one filing did; handed back to undo it.
export interface NoteReceipt {
  kind: string;
  project: string;
  note: string;
  trashed: string;
  column: string | null;
  line: string | null;
  file: string | null;
  hash: string | null;
}

// What waits for the user's review, by kind; `work` is the badge number
// (every count but `facts_open`).
export interface InboxCounts {
  notes: number;
  journal: number;
  digest_work: number;
  facts_open: number;
  pm_reports: number;
  decisions: number;
  work: number;
}

export const captureNote = (text: string, url: string | null) => invokeCommand<string>('capture_note', { text, url });
export const listInbox = () => invokeCommand<InboxItem[]>('list_inbox');
export const discardInboxItem = (path: string) => invokeCommand<null>('discard_inbox_item', { path });
export const noteToTask = (path: string, project: string) =>
  invokeCommand<NoteReceipt>('note_to_task', { path, project });
export const noteToKnowledge = (path: string, project: string) =>
  invokeCommand<NoteReceipt>('note_to_knowledge', { path, project });
export const undoNote = (receipt: NoteReceipt) => invokeCommand<null>('undo_note', { receipt });
export const inboxCounts = () => invokeCommand<InboxCounts>('inbox_counts');
