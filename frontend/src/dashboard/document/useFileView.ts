// The state and calls of the file view: the file's text (or that it is
// binary), its versions with the one opened and the way it is compared, the
// number of active comments, and the actions on the file (restore, delete,
// status, export).

import { useCallback, useEffect, useMemo, useState } from 'react';

import {
  type ExportTemplateId,
  type FileStatus,
  deleteLocalFile,
  exportDocument,
  openExternal,
  readLocalFile,
  setFileStatus,
} from '../../shared/api';
import { readComments } from '../../shared/api/comments';
import { type HistoryEntry, fileHistory, readVersion, restoreVersion } from '../../shared/api/history';
import { StorageKeys, readStorage, useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { parseFrontmatter } from '../../shared/front_matter';
import { listen, shownError } from '../../shared/ipc';
import { renderMarkdown, stripHtmlComments } from '../../shared/markdown';
import { type Unreadable, isHtmlName, isMarkdownName, unreadableOf, viewTitle } from './rules';
import { reportError } from '../../shared/notices';
import { fileName } from '../../shared/paths';

export interface OpenVersion {
  id: string;
  text: string | null;
  // The next older version's text: empty for the oldest, null when unreadable.
  older: string | null;
}

// `onGone` runs after the file was deleted.
export function useFileView(path: string, refreshToken: number, onGone: () => void) {
  const { t } = useI18n();
  const html = isHtmlName(path);
  const markdown = isMarkdownName(path);
  const [text, setText] = useState<string | null>(null);
  const [unreadable, setUnreadable] = useState<Unreadable | null>(null);
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [activeComments, setActiveComments] = useState(0);
  const [reload, setReload] = useState(0);
  const [version, setVersion] = useState<OpenVersion | null>(null);
  const [mode, setMode] = useState<'delta' | 'current'>('delta');
  const [exporting, setExporting] = useState<'pdf' | 'docx' | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const again = useCallback(() => setReload((n) => n + 1), []);

  useEffect(() => {
    let live = true;
    setVersion(null);
    if (!html) {
      readLocalFile(path).then(
        (content) => {
          if (live) {
            setText(content);
            setUnreadable(null);
          }
        },
        (error: unknown) => {
          if (live) {
            setUnreadable(unreadableOf(error));
            setText('');
          }
        },
      );
    } else setText('');
    fileHistory(path).then(
      (list) => {
        if (live) setEntries(list);
      },
      () => {
        if (live) setEntries([]);
      },
    );
    if (markdown) {
      readComments(path).then(
        (list) => {
          if (live) setActiveComments(list.filter((c) => c.status === 'active').length);
        },
        () => {
          if (live) setActiveComments(0);
        },
      );
    }
    return () => {
      live = false;
    };
  }, [path, refreshToken, reload, html, markdown]);

  useEffect(() => {
    const stop = listen('file-restored', (payload) => {
      if ((payload as { path?: string } | null)?.path === path) again();
    });
    return () => void stop.then((unlisten) => unlisten());
  }, [path, again]);

  const front = useMemo(() => parseFrontmatter(text ?? ''), [text]);
  const titled = useMemo(() => viewTitle(front.fields.title, front.body), [front]);
  const rendered = useMemo(() => renderMarkdown(stripHtmlComments(titled.body)), [titled]);

  const openVersion = async (index: number) => {
    const entry = entries[index];
    if (version?.id === entry.id) {
      setVersion(null);
      return;
    }
    setMode('delta');
    let own: string | null;
    try {
      own = await readVersion(path, entry.id);
    } catch {
      setVersion({ id: entry.id, text: null, older: null });
      return;
    }
    let older: string | null = '';
    if (index + 1 < entries.length) older = await readVersion(path, entries[index + 1].id).catch(() => null);
    setVersion({ id: entry.id, text: own, older });
  };
  const restore = async (entry: HistoryEntry) => {
    if (!(await confirmDialog(t('file.restoreConfirm')).catch(() => false))) return;
    try {
      await restoreVersion(path, entry.id);
      setVersion(null);
    } catch (error) {
      reportError(t('file.restoreFailed', { message: shownError(error) }));
    }
  };
  const remove = async () => {
    if (
      !(await confirmDialog(t('file.deleteConfirm', { name: fileName(path) }), {
        kind: 'warning',
        okLabel: t('common.delete'),
      }).catch(() => false))
    )
      return;
    try {
      await deleteLocalFile(path);
      onGone();
    } catch (error) {
      reportError(t('file.deleteFailed', { message: shownError(error) }));
    }
  };
  const changeStatus = async (next: string) => {
    try {
      await setFileStatus(path, next as FileStatus);
      again();
    } catch (error) {
      reportError(t('file.statusFailed', { message: shownError(error) }));
    }
  };
  const runExport = async (format: 'pdf' | 'docx') => {
    setExporting(format);
    const template = (readStorage(StorageKeys.docTheme) ?? 'serif-classic') as ExportTemplateId;
    try {
      const written = await exportDocument(path, format, template);
      setExported(written ? fileName(written) : t('export.done'));
      void openExternal(written).catch(() => {});
    } catch (error) {
      setExported(t('export.error'));
      reportError(t('export.failed', { message: shownError(error) }));
    } finally {
      setExporting(null);
    }
  };

  return {
    title: titled.title,
    html,
    markdown,
    text,
    unreadable,
    // From "loading" again (the button of a failed read).
    retry: () => {
      setText(null);
      again();
    },
    entries,
    activeComments,
    setActiveComments,
    version,
    setVersion,
    mode,
    setMode,
    exporting,
    exported,
    front,
    rendered,
    again,
    openVersion,
    restore,
    remove,
    changeStatus,
    runExport,
  };
}
