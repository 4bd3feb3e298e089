// Plain file access. A path must lie strictly inside the workspace root or
// the sync folder ("outside_workspace"); paths are absolute and used as
// given. Writes are atomic and create missing folders.
//
//   read_local_file { path }            -> the file's text
//   write_local_file { path, content, expected? }
//                                       -> null; "bad_file_path";
//                                          "file_changed_on_disk" when the
//                                          file no longer holds `expected`
//   delete_local_file { path }          -> null (also when nothing is there)
//   read_html_file { path }             -> the page's text;
//                                          "Only .html files allowed",
//                                          "html_too_big" (over 5 MiB)
//   open_external { path }              -> null; workspace only; a program
//                                          or ".desktop" entry opens its folder
//   open_url { url }                    -> null; http, https and mailto only
//   list_local_files                    -> the knowledge files by team and
//                                          collection: the knowledge mirror's
//                                          (<workspace>/.mervoline/knowledge),
//                                          then the sync folder's

import { invokeCommand } from '../ipc';

export interface LocalFile {
  // A card's title or a source's file name.
  name: string;
  path: string;
  type: 'card' | 'source';
}

export interface LocalCollection {
  name: string;
  path: string;
  // The collection's callback id; empty when unknown.
  callbackId: string;
  // Cards first, then sources.
  files: LocalFile[];
}

export interface LocalTeam {
  team: string;
  collections: LocalCollection[];
}

export const readLocalFile = (path: string) => invokeCommand<string>('read_local_file', { path });
// With `expected` (the text the caller read), the file is written only
// while it still holds that text, else the call fails with
// FILE_CHANGED_ON_DISK.
export const writeLocalFile = (path: string, content: string, expected?: string) =>
  invokeCommand<null>('write_local_file', expected === undefined ? { path, content } : { path, content, expected });
export const FILE_CHANGED_ON_DISK = 'file_changed_on_disk';
export const deleteLocalFile = (path: string) => invokeCommand<null>('delete_local_file', { path });
export const readHtmlFile = (path: string) => invokeCommand<string>('read_html_file', { path });
export const openExternal = (path: string) => invokeCommand<null>('open_external', { path });
export const openUrl = (url: string) => invokeCommand<null>('open_url', { url });
export const listLocalFiles = () => invokeCommand<LocalTeam[]>('list_local_files');
