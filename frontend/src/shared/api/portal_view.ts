// A read-only look into the portal's copy of a shared project.
//
//   project_view { cloudId, cursor }   -> the portal's listing, unchanged;
//                                         pass the previous page's cursor
//                                         for the next page
//   project_view_file { cloudId, path } -> FilePreview; "invalid_input",
//                                         "invalid_path", "file_not_found",
//                                         "hash_mismatch", the portal's texts

import { invokeCommand } from '../ipc';

export interface FilePreview {
  relPath: string;
  sizeBytes: number | null;
  kind: 'text' | 'binary' | 'too_large';
  text: string | null;
}

export const projectViewListing = (cloudId: number, cursor: string | null = null) =>
  invokeCommand<unknown>('project_view', { cloudId, cursor });
export const projectViewFile = (cloudId: number, path: string) =>
  invokeCommand<FilePreview>('project_view_file', { cloudId, path });
