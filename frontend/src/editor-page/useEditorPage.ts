// The editor page's state and calls: the file list (again after every
// knowledge sync), the open file and its text, the version history beside
// it (kept by the back end, recorded one record at a time), the preview of
// a version and its restore, what the page says about saving, and the way
// back to the dashboard.
//
// A save writes only while the file still holds the text the page last
// read or wrote; when it changed on disk meanwhile (another window, the
// dashboard's document editor, the knowledge sync), the page says so and
// writes nothing until the person chooses to overwrite it or to load the
// version on disk. The text of every save is kept in the history either
// way, so nothing typed is lost.

import { useCallback, useEffect, useRef, useState } from 'react';

import {
  editorHistoryLoad,
  editorHistoryRecord,
  editorHistoryRestore,
  editorHistoryVersion,
  editorSave,
  sha256Hex,
} from '../shared/api/editor_history';
import { type LocalTeam, listLocalFiles, readLocalFile, writeLocalFile } from '../shared/api/files';
import { switchView } from '../shared/api/windows';
import { translate } from '../shared/core';
import { takeEditorHandover } from '../shared/editor_handover';
import { BackendEvent, listen } from '../shared/ipc';
import { type EditProposal } from './edit_proposals';
import { AUTO_SAVE_LABEL, type HistoryEntry, type VersionSource } from './history';
import { fileNameOf, folderOf } from './paths';
import { NO_NOTICE, type SaveNotice, mayAutoSave, noticeAfterSave } from './saving';
import { SAVE_CALL_MEASURE, SAVE_MEASURE, measure } from './measures';
import { callbackIdOf } from './assistant_rules';
import type { EditorHandle } from './useAssistant';

export interface OpenFile {
  path: string;
  name: string;
  // Whether `.config` beside the file is a file (a collection folder).
  configIsFile: boolean;
  // The portal id of the file's collection ("" when it has none).
  collectionId: string;
  // The text as last read or written by the page.
  text: string;
  // Rises whenever the editor is to load `text` again.
  loadSeq: number;
}

// The callback id of the listed collection holding `path`, or undefined
// when the list does not hold it.
function collectionIdOf(teams: LocalTeam[] | null, path: string): string | undefined {
  for (const team of teams ?? []) {
    for (const collection of team.collections) {
      if (collection.files.some((f) => f.path === path)) return collection.callbackId;
    }
  }
  return undefined;
}

export interface HistoryState {
  shown: boolean;
  // Undefined while loading.
  entries: HistoryEntry[] | undefined;
  selected: HistoryEntry | null;
  // The selected version's text, once read.
  previewText: string | null;
  restoring: boolean;
}

export function useEditorPage() {
  const [teams, setTeams] = useState<LocalTeam[] | null>(null);
  const [file, setFile] = useState<OpenFile | null>(null);
  const [historyShown, setHistoryShown] = useState(false);
  const [entries, setEntries] = useState<HistoryEntry[] | undefined>(undefined);
  const [refresh, setRefresh] = useState(0);
  const [selected, setSelected] = useState<HistoryEntry | null>(null);
  const [previewText, setPreviewText] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [proposal, setProposal] = useState<{ edits: EditProposal[]; seq: number } | null>(null);
  // AI edits are shown and wait for accept or reject: no other file opens.
  const pendingRef = useRef(false);
  const fileRef = useRef<OpenFile | null>(null);
  fileRef.current = file;
  const teamsRef = useRef(teams);
  teamsRef.current = teams;
  // The open editor's operations, for the assistant panel.
  const editorHandle = useRef<EditorHandle | null>(null);
  // Suggestion ids: page-wide, from 100 on, one per preview.
  const suggestion = useRef(100);
  const nextSuggestionId = useCallback(() => suggestion.current++, []);
  // The text each file held when the page last read or wrote it: a save
  // writes only over that text.
  const bases = useRef(new Map<string, string>());
  // The SHA-256 of each of those texts, made as the text is taken, so that
  // an auto-save names the text it replaces without waiting for it.
  const baseDigests = useRef(new Map<string, Promise<string>>());
  const setBase = useCallback((path: string, text: string) => {
    bases.current.set(path, text);
    baseDigests.current.set(path, sha256Hex(text));
  }, []);
  // What the page says about saving each file, and the text a refused save
  // of it held (written when the person chooses to overwrite).
  const [notices, setNotices] = useState<ReadonlyMap<string, SaveNotice>>(new Map());
  const noticesRef = useRef(notices);
  noticesRef.current = notices;
  const unsaved = useRef(new Map<string, string>());
  const setNotice = useCallback((path: string, notice: SaveNotice) => {
    setNotices((last) => {
      if ((last.get(path) ?? NO_NOTICE).kind === notice.kind && notice.kind !== 'failed') return last;
      const next = new Map(last);
      next.set(path, notice);
      return next;
    });
  }, []);
  // This page's own id in the histories it records.
  const writer = useRef(crypto.randomUUID());
  // History records run one after another.
  const queue = useRef<Promise<unknown>>(Promise.resolve());

  const loadFiles = useCallback(() => {
    listLocalFiles().then(setTeams, (error) => {
      console.warn('[editor] list_local_files failed', error);
      setTeams((last) => last ?? []);
    });
  }, []);

  const openFile = useCallback(
    async (path: string, name?: string) => {
      if (pendingRef.current) return;
      let text: string;
      try {
        text = await readLocalFile(path);
      } catch (error) {
        console.warn('[editor] cannot open', path, error);
        return;
      }
      setBase(path, text);
      unsaved.current.delete(path);
      if ((noticesRef.current.get(path) ?? NO_NOTICE).kind === 'changed') setNotice(path, NO_NOTICE);
      const config = await readLocalFile(`${folderOf(path)}/.config`).catch(() => null);
      const configIsFile = config !== null;
      const collectionId =
        collectionIdOf(teamsRef.current, path) ??
        callbackIdOf(
          configIsFile ? config : await readLocalFile(`${folderOf(folderOf(path))}/.config`).catch(() => null),
        );
      setFile((last) => ({
        path,
        name: name ?? fileNameOf(path),
        configIsFile,
        collectionId,
        text,
        loadSeq: (last?.loadSeq ?? 0) + 1,
      }));
      setHistoryShown(false);
      setSelected(null);
      setPreviewText(null);
    },
    [setNotice, setBase],
  );

  // The file list, and the files handed over by the dashboard.
  useEffect(() => {
    loadFiles();
    let stop: (() => void) | undefined;
    let live = true;
    void listen(BackendEvent.SYNC_COMPLETE, loadFiles).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    });
    const takeHandover = () => {
      const path = takeEditorHandover();
      if (path !== null) void openFile(path);
    };
    takeHandover();
    const onVisible = () => {
      if (document.visibilityState === 'visible') takeHandover();
    };
    window.addEventListener('storage', takeHandover);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener('storage', takeHandover);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [loadFiles, openFile]);

  const record = useCallback((path: string, text: string, source: VersionSource, label: string) => {
    const next = queue.current.then(() => editorHistoryRecord(path, text, source, label, writer.current));
    queue.current = next.catch((error) => console.warn('[editor] history record failed', error));
    return next;
  }, []);

  // Says how a write of `text` over the file went; true when written.
  const settleWrite = useCallback(
    (path: string, text: string, outcome: { ok: true } | { ok: false; error: unknown }): boolean => {
      if (!outcome.ok) {
        const notice = noticeAfterSave(outcome);
        if (notice.kind === 'changed') unsaved.current.set(path, text);
        else console.warn('[editor] save failed', outcome.error);
        setNotice(path, notice);
        return false;
      }
      setBase(path, text);
      unsaved.current.delete(path);
      const open = fileRef.current;
      if (open && open.path === path) open.text = text;
      setNotice(path, NO_NOTICE);
      return true;
    },
    [setNotice, setBase],
  );

  // Writes `text` over the file while it still holds the text the page
  // last read or wrote (`expected`, by default that text; null for any
  // text), and says how it went; true when written.
  const write = useCallback(
    async (path: string, text: string, expected?: string | null): Promise<boolean> => {
      // `null`: whatever the file holds, or none (the person chose to overwrite).
      const base = expected === null ? undefined : (expected ?? bases.current.get(path));
      if (base === undefined && expected !== null) return false;
      try {
        await writeLocalFile(path, text, base);
      } catch (error) {
        return settleWrite(path, text, { ok: false, error });
      }
      return settleWrite(path, text, { ok: true });
    },
    [settleWrite],
  );

  // Auto-save: the whole text recorded in the history and written, in one
  // call that sends the text once (the record keeps the text also when the
  // write is refused), in turn with the other records. While the file is
  // known to have changed on disk nothing is written: the text waits for
  // the person's choice. A save that the editor of a file sends as it
  // closes (another file opened) still goes to that file.
  const save = useCallback(
    async (path: string, text: string, started: number) => {
      if (!bases.current.has(path)) return;
      if (!mayAutoSave(noticesRef.current.get(path) ?? NO_NOTICE)) {
        unsaved.current.set(path, text);
        await record(path, text, 'user.save', AUTO_SAVE_LABEL).catch(() => {});
        setRefresh((n) => n + 1);
        return;
      }
      // The base is read when the call goes out, after the saves before it.
      const saved = queue.current.then(async () => {
        const base = baseDigests.current.get(path);
        if (base === undefined) return false;
        let outcome;
        const called = performance.now();
        try {
          outcome = await editorSave(path, text, await base, 'user.save', AUTO_SAVE_LABEL, writer.current);
        } catch (error) {
          return settleWrite(path, text, { ok: false, error });
        }
        measure(SAVE_CALL_MEASURE, called);
        if (outcome.recordError !== undefined) console.warn('[editor] history record failed', outcome.recordError);
        return settleWrite(path, text, outcome.written ? { ok: true } : { ok: false, error: outcome.writeError ?? '' });
      });
      queue.current = saved.catch((error) => console.warn('[editor] save failed', error));
      if (await saved.catch(() => false)) measure(SAVE_MEASURE, started);
      setRefresh((n) => n + 1);
    },
    [record, settleWrite],
  );

  // The choices offered when the open file changed on disk: write the
  // page's text over it, or load the version on disk into the editor.
  const overwrite = useCallback(async () => {
    const open = fileRef.current;
    if (!open) return;
    const text = unsaved.current.get(open.path);
    if (text === undefined) return;
    // The text on disk now, so that a change made after this look is
    // still refused; a file gone meanwhile is written again.
    const onDisk = await readLocalFile(open.path).catch(() => null);
    if (await write(open.path, text, onDisk)) setRefresh((n) => n + 1);
  }, [write]);
  const loadFromDisk = useCallback(() => {
    const open = fileRef.current;
    if (open) void openFile(open.path, open.name);
  }, [openFile]);

  // The history list, when the panel shows.
  const historyPath = file?.path ?? null;
  useEffect(() => {
    if (!historyShown || historyPath === null) return;
    let live = true;
    setEntries(undefined);
    void queue.current
      .then(() => editorHistoryLoad(historyPath))
      .then(
        (found) => found,
        (error) => {
          console.warn('[editor] cannot read the history', error);
          return [];
        },
      )
      .then((found) => {
        if (live) setEntries(found);
      });
    return () => {
      live = false;
    };
  }, [historyShown, historyPath, refresh]);

  const deselect = useCallback(() => {
    setSelected(null);
    setPreviewText(null);
  }, []);

  const select = useCallback(
    async (entry: HistoryEntry) => {
      const open = fileRef.current;
      if (!open) return;
      if (selected?.id === entry.id) {
        deselect();
        return;
      }
      try {
        const text = await editorHistoryVersion(open.path, entry.id);
        setSelected(entry);
        setPreviewText(text);
      } catch (error) {
        console.warn('[editor] cannot read the version', error);
      }
    },
    [selected, deselect],
  );

  const restore = useCallback(async () => {
    const open = fileRef.current;
    const entry = selected;
    if (!open || !entry || previewText === null) return;
    setRestoring(true);
    deselect();
    try {
      // The back end keeps the text on disk as a version first.
      await queue.current;
      let version: string;
      try {
        version = await editorHistoryRestore(
          open.path,
          entry.id,
          translate('editor.snapshot.beforeRestore'),
          translate('editor.snapshot.restored', { label: entry.label }),
          writer.current,
        );
      } catch (error) {
        console.warn('[editor] restore failed', error);
        setNotice(open.path, noticeAfterSave({ ok: false, error }));
        return;
      }
      setBase(open.path, version);
      unsaved.current.delete(open.path);
      setNotice(open.path, NO_NOTICE);
      setFile({ ...open, text: version, loadSeq: open.loadSeq + 1 });
      setRefresh((n) => n + 1);
      setHistoryShown(false);
    } finally {
      setRestoring(false);
    }
  }, [selected, previewText, deselect, setNotice, setBase]);

  // An edit proposal (from the assistant panel): the text on disk is kept
  // as a version first, then the editor shows the edits as suggestions.
  const applyProposal = useCallback(
    async (edits: EditProposal[]) => {
      const open = fileRef.current;
      if (!open) return;
      const onDisk = await readLocalFile(open.path).catch(() => '');
      if (onDisk !== '') {
        await record(open.path, onDisk, 'user.save', translate('editor.snapshot.beforeAi')).catch(() => {});
      }
      pendingRef.current = true;
      setProposal((last) => ({ edits, seq: (last?.seq ?? 0) + 1 }));
    },
    [record],
  );

  // Accepted edits are written at once and read back; rejected ones write
  // nothing. Either is kept in the history.
  const resolveProposal = useCallback(
    async (outcome: { accepted: true; text: string } | { accepted: false }) => {
      const open = fileRef.current;
      pendingRef.current = false;
      setProposal(null);
      if (!open) return;
      if (outcome.accepted && !(await write(open.path, outcome.text))) {
        // Refused or failed: the page says so, and the accepted text is
        // kept in the history.
        await record(open.path, outcome.text, 'ai.apply', translate('editor.snapshot.aiAccepted')).catch(() => {});
        setRefresh((n) => n + 1);
        return;
      }
      const text = await readLocalFile(open.path).catch(() => null);
      if (text === null) return;
      if (outcome.accepted) {
        setFile({ ...open, text, loadSeq: open.loadSeq + 1 });
        await record(open.path, text, 'ai.apply', translate('editor.snapshot.aiAccepted')).catch(() => {});
      } else if (text !== '') {
        await record(open.path, text, 'ai.reject', translate('editor.snapshot.aiRejected')).catch(() => {});
      }
      setRefresh((n) => n + 1);
    },
    [record, write],
  );

  const toggleHistory = useCallback(() => {
    setHistoryShown((shown) => !shown);
    deselect();
  }, [deselect]);
  const closeHistory = useCallback(() => {
    setHistoryShown(false);
    deselect();
  }, [deselect]);
  const back = useCallback(() => {
    void switchView('home').catch(() => {});
  }, []);

  const history: HistoryState = { shown: historyShown && file !== null, entries, selected, previewText, restoring };
  const notice = file ? (notices.get(file.path) ?? NO_NOTICE) : NO_NOTICE;
  return {
    teams,
    file,
    openFile,
    nextSuggestionId,
    proposal,
    applyProposal,
    editorHandle,
    resolveProposal,
    save,
    notice,
    overwrite,
    loadFromDisk,
    history,
    select,
    deselect,
    restore,
    toggleHistory,
    closeHistory,
    back,
  };
}

export type EditorPage = ReturnType<typeof useEditorPage>;
