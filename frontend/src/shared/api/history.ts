// The version history of workspace files.
//
//   file_history { path }         -> [HistoryEntry] newest first
//   read_version { path, id }     -> the version's text
//   restore_version { path, id }  -> null; emits file-restored { path }

import { invokeCommand } from '../ipc';

export interface HistoryEntry {
  id: string;
  ts: number;
  source: 'created' | 'edited' | 'restored';
  author: string | null;
  size: number;
  hash: string;
}

export const fileHistory = (path: string) => invokeCommand<HistoryEntry[]>('file_history', { path });
export const readVersion = (path: string, id: string) => invokeCommand<string>('read_version', { path, id });
export const restoreVersion = (path: string, id: string) => invokeCommand<null>('restore_version', { path, id });
