// The index subsystem: a project's index database and the link
// neighbourhood of a file. `project` names a project folder or its
// _project.md inside the workspace ("outside_workspace").
//
//   index_status { project }   -> IndexStatus; a project never indexed
//                                 answers the empty report
//   generate_index { project } -> the path of the rewritten index.md
//   file_neighbors { path }    -> FileNeighbors
//   rebuild_index { project }  -> null once the rebuild is queued; the index
//                                 worker emits "index-updated" when done

import { invokeCommand } from '../ipc';

export interface IndexedFile {
  rel_path: string;
  status: string; // "ok", "skipped", "indexing"
  reason: string; // why it was skipped, else empty
  chunks: number;
}

export interface IndexStatus {
  files: IndexedFile[];
  indexed: number; // files indexed without a problem
  last: number; // Unix seconds of the latest indexing, 0 for none
  skipped: number;
}

// A file linked with another. `rel_path` is absent (null) when the link names
// no file.
export interface FileNeighbor {
  title: string;
  raw_target: string;
  rel_path: string | null;
  type: string | null;
  resource: string | null;
}

export interface FileNeighbors {
  belongs_to: FileNeighbor | null;
  related_to: FileNeighbor[];
  backlinks: FileNeighbor[];
}

export const indexStatus = (project: string) => invokeCommand<IndexStatus>('index_status', { project });
export const generateIndex = (project: string) => invokeCommand<string>('generate_index', { project });
export const fileNeighbors = (path: string) => invokeCommand<FileNeighbors>('file_neighbors', { path });
export const rebuildIndex = (project: string) => invokeCommand<null>('rebuild_index', { project });
