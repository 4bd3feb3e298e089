// The state of the review view: the document and the versions it is
// compared with, the comments, the local notes, the linked task, and the
// three decisions with their undo.

import { useCallback, useEffect, useMemo, useState } from 'react';

import type { Identity } from '../../shared/api/account';
import { type Comment, addComment, readComments } from '../../shared/api/comments';
import { readLocalFile } from '../../shared/api/files';
import { fileHistory, readVersion } from '../../shared/api/history';
import { setFileStatus } from '../../shared/api/front_matter';
import { moveTask, readTasks } from '../../shared/api/tasks';
import { StorageKeys, readStorageJson, removeStorage, writeStorageJson } from '../../shared/core';
import { errorText, isErrorCode } from '../../shared/ipc';
import { useRowAction } from '../../shared/useRowAction';
import {
  type DiffRow,
  type FileStatus,
  type LinkedTask,
  type LoadedVersion,
  type LocalNote,
  VERSIONS_READ,
  chooseVersions,
  fileStatus,
  linkedTask,
  notesFromStore,
  paragraphDiff,
  paragraphsOf,
  projectOf,
  readDocument,
} from './rules';

export type DecisionKind = 'accept' | 'changes' | 'send';

export interface Decision {
  kind: DecisionKind;
  at: number;
  prevStatus: FileStatus;
  task: LinkedTask | null;
  posted: number;
}

export interface ReviewLoad {
  text: string;
  fields: Record<string, string>;
  rows: DiffRow[];
  previous: LoadedVersion | null;
  source: LoadedVersion | null;
  comments: Comment[];
  task: LinkedTask | null;
  // What could not be read beside the document (the view says so, never
  // "no earlier version", "no comments" or "no task"): its history, its
  // comments, the project's board (a board that does not exist is none).
  failed: { history: unknown; comments: unknown; board: unknown };
}

export interface ReviewState {
  load: ReviewLoad | null;
  openError: string | null;
  // Reads the document again after a failed open.
  retry: () => void;
  notes: LocalNote[];
  addNote: (note: LocalNote) => void;
  removeNote: (index: number) => void;
  decision: Decision | null;
  busy: boolean;
  changedUnderneath: boolean;
  actionError: string | null;
  decide: (kind: DecisionKind) => Promise<void>;
  undo: () => Promise<void>;
  keepReviewing: () => void;
  project: { folder: string; relative: string };
}

async function loadReview(path: string, signedIn: boolean): Promise<ReviewLoad> {
  const text = await readLocalFile(path);
  const { folder, relative } = projectOf(path);
  const failed: ReviewLoad['failed'] = { history: null, comments: null, board: null };
  const entries = await fileHistory(path).catch((error: unknown) => {
    failed.history = error ?? 'error';
    return [];
  });
  const versions: LoadedVersion[] = [];
  for (const entry of entries.slice(0, VERSIONS_READ)) {
    try {
      versions.push({ id: entry.id, ts: entry.ts, author: entry.author, text: await readVersion(path, entry.id) });
    } catch {
      // A version that cannot be read is left out of the comparison.
    }
  }
  const { previous, source } = chooseVersions(text, versions);
  const document = readDocument(text);
  const current = paragraphsOf(document.body);
  const rows = paragraphDiff(previous ? paragraphsOf(readDocument(previous.text).body) : null, current);
  const comments = signedIn
    ? await readComments(path).catch((error: unknown) => {
        failed.comments = error ?? 'error';
        return [];
      })
    : [];
  const board = await readTasks(`${folder}/TASKS.md`).catch((error: unknown) => {
    if (!isErrorCode(error, 'file_gone')) failed.board = error ?? 'error';
    return null;
  });
  return {
    text,
    fields: document.fields,
    rows,
    previous,
    source,
    comments,
    task: board ? linkedTask(board, relative) : null,
    failed,
  };
}

export function useReviewView(path: string, identity: Identity | null, refreshToken: number): ReviewState {
  const signedIn = identity !== null;
  const [load, setLoad] = useState<ReviewLoad | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const [notes, setNotes] = useState<LocalNote[]>(() => notesFromStore(readStorageJson(StorageKeys.reviewNotes(path))));
  const [decision, setDecision] = useState<Decision | null>(null);
  const { busy, error: actionError, run } = useRowAction(errorText);
  const [changedUnderneath, setChangedUnderneath] = useState(false);
  const project = useMemo(() => projectOf(path), [path]);

  const reload = useCallback(async () => {
    try {
      setLoad(await loadReview(path, signedIn));
      setOpenError(null);
    } catch (error) {
      setOpenError(errorText(error));
    }
  }, [path, signedIn]);
  useEffect(() => {
    void reload();
  }, [reload, refreshToken]);

  const storeNotes = useCallback(
    (next: LocalNote[]) => {
      if (next.length === 0) removeStorage(StorageKeys.reviewNotes(path));
      else writeStorageJson(StorageKeys.reviewNotes(path), next);
      return next;
    },
    [path],
  );
  const addNote = useCallback((note: LocalNote) => setNotes((list) => storeNotes([...list, note])), [storeNotes]);
  const removeNote = useCallback(
    (index: number) => setNotes((list) => storeNotes(list.filter((_, i) => i !== index))),
    [storeNotes],
  );

  const decide = useCallback(
    async (kind: DecisionKind) => {
      if (!load) return;
      await run(async () => {
        const now = await readLocalFile(path);
        if (now !== load.text) {
          setChangedUnderneath(true);
          await reload();
          return;
        }
        const prevStatus = fileStatus(readDocument(now).fields.status) ?? 'review';
        const posted = signedIn ? notes.length : 0;
        if (signedIn) {
          let left = notes;
          for (const note of notes) {
            await addComment(path, note.text, note.anchor);
            left = left.slice(1);
            setNotes(storeNotes(left));
          }
        }
        let task: LinkedTask | null = null;
        if (kind === 'accept') {
          await setFileStatus(path, 'done');
          if (load.task) {
            await moveTask(
              project.folder,
              load.task.column,
              load.task.index,
              load.task.doneColumn,
              load.task.doneIndex,
            );
            task = load.task;
          }
        } else if (kind === 'changes') {
          await setFileStatus(path, 'draft');
        }
        setDecision({ kind, at: Date.now(), prevStatus, task, posted });
        setChangedUnderneath(false);
        if (signedIn) {
          const comments = await readComments(path).catch(() => null);
          if (comments) setLoad((current) => (current ? { ...current, comments } : current));
        }
      });
    },
    [load, notes, path, project.folder, reload, run, signedIn, storeNotes],
  );

  const undo = useCallback(async () => {
    if (!decision || decision.kind === 'send') return;
    await run(async () => {
      await setFileStatus(path, decision.prevStatus);
      const task = decision.task;
      if (task) await moveTask(project.folder, task.doneColumn, task.doneIndex, task.column, task.index);
      setDecision(null);
    });
  }, [decision, path, project.folder, run]);

  return {
    load,
    openError,
    retry: () => {
      setOpenError(null);
      setLoad(null);
      void reload();
    },
    notes,
    addNote,
    removeNote,
    decision,
    busy,
    changedUnderneath,
    actionError,
    decide,
    undo,
    keepReviewing: () => setDecision(null),
    project,
  };
}
