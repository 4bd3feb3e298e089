// The editor page's state and calls: the file list (again after every
// knowledge sync), the open file and its text, the version history beside
// it (recorded one record at a time), the preview of a version and its
// restore, and the way back to the dashboard.

import { useCallback, useEffect, useRef, useState } from 'react';

import { type LocalTeam, deleteLocalFile, listLocalFiles, readLocalFile, writeLocalFile } from '../shared/api/files';
import { switchView } from '../shared/api/windows';
import { translate } from '../shared/core';
import { takeEditorHandover } from '../shared/editor_handover';
import { BackendEvent, listen } from '../shared/ipc';
import {
  AUTO_SAVE_LABEL,
  type EditProposal,
  type HistoryEntry,
  type HistoryIo,
  type VersionSource,
  fileNameOf,
  folderOf,
  historyFolder,
  loadEntries,
  newHistoryCache,
  recordVersion,
} from './rules';
import { SAVE_MEASURE, measure } from './measures';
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

const io: HistoryIo = {
  read: (path) => readLocalFile(path),
  write: async (path, content) => {
    await writeLocalFile(path, content);
  },
  remove: async (path) => {
    await deleteLocalFile(path);
  },
};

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
  // Whether `.config` is a file beside each file opened.
  const configs = useRef(new Map<string, boolean>());
  // The histories this page recorded: a save reads nothing back.
  const historyCache = useRef(newHistoryCache());
  // History records run one after another.
  const queue = useRef<Promise<unknown>>(Promise.resolve());

  const loadFiles = useCallback(() => {
    listLocalFiles().then(setTeams, (error) => {
      console.warn('[editor] list_local_files failed', error);
      setTeams((last) => last ?? []);
    });
  }, []);

  const openFile = useCallback(async (path: string, name?: string) => {
    if (pendingRef.current) return;
    let text: string;
    try {
      text = await readLocalFile(path);
    } catch (error) {
      console.warn('[editor] cannot open', path, error);
      return;
    }
    const config = await readLocalFile(`${folderOf(path)}/.config`).catch(() => null);
    const configIsFile = config !== null;
    configs.current.set(path, configIsFile);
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
  }, []);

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

  const record = useCallback(
    (path: string, configIsFile: boolean, text: string, source: VersionSource, label: string) => {
      const next = queue.current.then(() =>
        recordVersion(io, { path, text, source, label, configIsFile, now: Date.now(), cache: historyCache.current }),
      );
      queue.current = next.catch((error) => console.warn('[editor] history record failed', error));
      return next;
    },
    [],
  );

  // Auto-save: the whole text and its history record, sent together (the
  // record does not wait for the write). A save that the editor of a file
  // sends as it closes (another file opened) still goes to that file.
  const save = useCallback(
    async (path: string, text: string, started: number) => {
      const configIsFile = configs.current.get(path);
      if (configIsFile === undefined) return;
      const [written] = await Promise.allSettled([
        writeLocalFile(path, text),
        record(path, configIsFile, text, 'user.save', AUTO_SAVE_LABEL),
      ]);
      if (written.status === 'rejected') {
        console.warn('[editor] save failed', written.reason);
        return;
      }
      const open = fileRef.current;
      if (open && open.path === path) open.text = text;
      measure(SAVE_MEASURE, started);
      setRefresh((n) => n + 1);
    },
    [record],
  );

  // The history list, when the panel shows.
  const historyPath = file?.path ?? null;
  const historyConfig = file?.configIsFile ?? false;
  useEffect(() => {
    if (!historyShown || historyPath === null) return;
    let live = true;
    setEntries(undefined);
    const folder = historyFolder(historyPath, historyConfig);
    void queue.current
      .then(() => historyCache.current.entries.get(folder) ?? loadEntries(io, folder))
      .then((found) => {
        if (live) setEntries(found);
      });
    return () => {
      live = false;
    };
  }, [historyShown, historyPath, historyConfig, refresh]);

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
        const text = await readLocalFile(`${historyFolder(open.path, open.configIsFile)}/${entry.id}`);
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
    const version = previewText;
    setRestoring(true);
    deselect();
    try {
      const onDisk = await readLocalFile(open.path).catch(() => '');
      if (onDisk !== '') {
        await record(
          open.path,
          open.configIsFile,
          onDisk,
          'user.save',
          translate('editor.snapshot.beforeRestore'),
        ).catch(() => {});
      }
      try {
        await writeLocalFile(open.path, version);
      } catch (error) {
        console.warn('[editor] restore failed', error);
        return;
      }
      setFile({ ...open, text: version, loadSeq: open.loadSeq + 1 });
      await record(
        open.path,
        open.configIsFile,
        version,
        'user.revert',
        translate('editor.snapshot.restored', { label: entry.label }),
      ).catch(() => {});
      setRefresh((n) => n + 1);
      setHistoryShown(false);
    } finally {
      setRestoring(false);
    }
  }, [selected, previewText, deselect, record]);

  // An edit proposal (from the assistant panel): the text on disk is kept
  // as a version first, then the editor shows the edits as suggestions.
  const applyProposal = useCallback(
    async (edits: EditProposal[]) => {
      const open = fileRef.current;
      if (!open) return;
      const onDisk = await readLocalFile(open.path).catch(() => '');
      if (onDisk !== '') {
        await record(open.path, open.configIsFile, onDisk, 'user.save', translate('editor.snapshot.beforeAi')).catch(
          () => {},
        );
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
      if (outcome.accepted) {
        try {
          await writeLocalFile(open.path, outcome.text);
        } catch (error) {
          console.warn('[editor] writing the accepted edits failed', error);
          return;
        }
      }
      const text = await readLocalFile(open.path).catch(() => null);
      if (text === null) return;
      if (outcome.accepted) {
        setFile({ ...open, text, loadSeq: open.loadSeq + 1 });
        await record(open.path, open.configIsFile, text, 'ai.apply', translate('editor.snapshot.aiAccepted')).catch(
          () => {},
        );
      } else if (text !== '') {
        await record(open.path, open.configIsFile, text, 'ai.reject', translate('editor.snapshot.aiRejected')).catch(
          () => {},
        );
      }
      setRefresh((n) => n + 1);
    },
    [record],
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
