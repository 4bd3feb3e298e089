// The editor page's version history and assistant chat of one file, kept
// beside it by the back end, which locks the history across windows and
// processes and reads it afresh at every record. `path` is the edited file.
//
//   editor_history_load { path }                          -> [EditorHistoryEntry] newest first
//   editor_history_record { path, text, source, label, writer }
//                                                         -> { outcome, id }
//   editor_save { path, text, expectedSha256, source, label, writer }
//                                                         -> EditorSaveOutcome: an auto-save in
//                                                            one call (the text sent once),
//                                                            recorded, and written while the
//                                                            file still holds the expected text
//   editor_history_version { path, id }                   -> the version's text
//   editor_history_restore { path, id, beforeLabel, restoredLabel, writer }
//                                                         -> the text written back
//   editor_chat_read { path }                             -> the chat file's text ("" when none)
//   editor_chat_write { path, content }                   -> null

import { invokeCommand } from '../ipc';

export type VersionSource = 'user.save' | 'ai.apply' | 'ai.reject' | 'user.revert';

export interface EditorHistoryEntry {
  id: string;
  timestamp: number;
  source: string;
  label: string;
  writer?: string;
}

export interface RecordOutcome {
  outcome: 'unchanged' | 'merged' | 'added';
  id: string;
}

// The write's failure is its error text (FILE_CHANGED_ON_DISK when the
// file no longer holds the expected text), the record's likewise.
export interface EditorSaveOutcome {
  written: boolean;
  writeError?: string;
  outcome?: RecordOutcome['outcome'];
  id?: string;
  recordError?: string;
}

// The SHA-256 hex text of the UTF-8 bytes of `text` (what `editor_save`
// compares with the file).
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export const editorHistoryLoad = (path: string) => invokeCommand<EditorHistoryEntry[]>('editor_history_load', { path });
export const editorHistoryRecord = (path: string, text: string, source: VersionSource, label: string, writer: string) =>
  invokeCommand<RecordOutcome>('editor_history_record', { path, text, source, label, writer });
// Records `text` and writes it over the file while the file holds the text
// whose `sha256Hex` is `expectedSha256`.
export const editorSave = (
  path: string,
  text: string,
  expectedSha256: string,
  source: VersionSource,
  label: string,
  writer: string,
) => invokeCommand<EditorSaveOutcome>('editor_save', { path, text, expectedSha256, source, label, writer });
export const editorHistoryVersion = (path: string, id: string) =>
  invokeCommand<string>('editor_history_version', { path, id });
export const editorHistoryRestore = (
  path: string,
  id: string,
  beforeLabel: string,
  restoredLabel: string,
  writer: string,
) => invokeCommand<string>('editor_history_restore', { path, id, beforeLabel, restoredLabel, writer });
export const editorChatRead = (path: string) => invokeCommand<string>('editor_chat_read', { path });
export const editorChatWrite = (path: string, content: string) =>
  invokeCommand<null>('editor_chat_write', { path, content });
