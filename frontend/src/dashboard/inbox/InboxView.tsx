// The Inbox: everything that waits for the user's decision. The decision
// requests addressed to the user, then the captured notes, each filed into
// a project as a task or as team knowledge, or thrown away; a filed note
// stays in place with its Undo while the view is open.

import { useCallback, useEffect, useRef, useState } from 'react';

import { type WorkspaceFolder, openUrl, workspaceFolders } from '../../shared/api';
import { type InboxItem, type NoteReceipt, discardInboxItem, listInbox, noteToKnowledge, noteToTask,
         undoNote } from '../../shared/api/inbox';
import { type DigestProposalView, sessionReview } from '../../shared/api/review';
import { StorageKeys, readStorage, useI18n, writeStorage } from '../../shared/core';
import { errorText } from '../../shared/ipc';
import { useEvents } from '../App';
import { relativeTime } from '../api';
import { FactsReview } from './FactsReview';
import { decidedFactKeys, factRows } from './facts';
import { DecisionsWaiting, useDecisionsToMeCount } from '../portal/Decisions';
import { PmReportSections, usePmReportsAwaiting } from '../portal/PmReports';
import { type DecidedNote, type Plan, activeProjects, choiceEffect, doneEffect, noteRows, openTarget, rowProject,
         safeResource, snippetTail } from './notes';

export interface InboxViewProps {
  refreshToken: number;
  plan: Plan;
  focus?: string;
  onOpenFile: (path: string) => void;
  onOpenHistory: () => void;
}

export function InboxView({ refreshToken, plan, focus, onOpenFile, onOpenHistory }: InboxViewProps) {
  const { t } = useI18n();
  const [notes, setNotes] = useState<InboxItem[] | null>(null);
  const [folders, setFolders] = useState<WorkspaceFolder[]>([]);
  const [decided, setDecided] = useState<DecidedNote[]>([]);
  const [picked, setPicked] = useState<Record<string, string>>({});
  const [reviews, setReviews] = useState<DigestProposalView[]>([]);
  // What was already decided when the view opened stays hidden.
  const decidedAtOpen = useRef<Set<string> | null>(null);
  const decisions = useDecisionsToMeCount(refreshToken);
  const reports = usePmReportsAwaiting(refreshToken);

  const load = useCallback(async () => {
    try {
      const [list, all, review] = await Promise.all([listInbox(), workspaceFolders(),
                                                    sessionReview().catch(() => null)]);
      setNotes(list);
      setFolders(all);
      if (review !== null) {
        if (decidedAtOpen.current === null) decidedAtOpen.current = decidedFactKeys(review);
        setReviews(review);
      }
    } catch {
      setNotes([]);
    }
  }, []);
  useEffect(() => void load(), [load, refreshToken]);
  useEvents(['files-changed'], () => void load());

  if (notes === null) return <div className="muted">{t('inbox.loading')}</div>;

  const active = activeProjects(folders);
  const rows = noteRows(notes, decided);
  const count = notes.length + decisions + reports;
  const facts = factRows(reviews, decidedAtOpen.current ?? new Set());
  const firstOpen = rows.find((row) => row.kind === 'open')?.note.path;

  return (
    <div className="inbox-view">
      <div className="ib-head">
        <div>
          <h1>{t('inbox.title')}</h1>
          <p className="muted">
            {count === 0 ? t('inbox.quiet') : (
              <>{t('inbox.subtitle', { count })}</>
            )}
          </p>
        </div>
        <button type="button" className="link" onClick={onOpenHistory}>{t('inbox.history')}</button>
      </div>

      <PmReportSections refreshToken={refreshToken} />
      <DecisionsWaiting refreshToken={refreshToken} />

      <section className="ib-sec" id="ib-notes">
        <div className="ib-sec-head">
          <h3>{t('inbox.notes.title')}</h3>
          <span className="muted small">{t('inbox.notes.source')}</span>
        </div>
        {rows.length === 0 ? <div className="muted">{t('inbox.notes.empty')}</div> : (
          <div className="card">
            {rows.map((row) => row.kind === 'open' ? (
              <OpenNote key={row.note.path} note={row.note} folders={folders} active={active} plan={plan}
                        project={rowProject(picked[row.note.path], readStorage(StorageKeys.noteProject), active)}
                        showEffect={row.note.path === firstOpen}
                        onPick={(name) => {
                          setPicked((all) => ({ ...all, [row.note.path]: name }));
                          writeStorage(StorageKeys.noteProject, name);
                        }}
                        onFiled={(receipt) => {
                          setDecided((all) => [...all.filter((entry) => entry.note.path !== row.note.path),
                                               { note: row.note, receipt }]);
                          void load();
                        }}
                        onDiscarded={() => void load()} />
            ) : (
              <FiledNote key={row.note.path} entry={row} folders={folders} plan={plan} onOpenFile={onOpenFile}
                         onUndone={() => {
                           setDecided((all) => all.filter((entry) => entry.note.path !== row.note.path));
                           void load();
                         }} />
            ))}
          </div>
        )}
      </section>

      {facts.length > 0 ? (
        <FactsReview rows={facts} plan={plan} scroll={focus === 'facts'} onChange={() => void load()} />
      ) : null}
    </div>
  );
}

function OpenNote({ note, folders, active, plan, project, showEffect, onPick, onFiled, onDiscarded }: {
  note: InboxItem;
  folders: WorkspaceFolder[];
  active: WorkspaceFolder[];
  plan: Plan;
  project: string | null;
  showEffect: boolean;
  onPick: (name: string) => void;
  onFiled: (receipt: NoteReceipt) => void;
  onDiscarded: () => void;
}) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const tail = snippetTail(note);
  const link = safeResource(note.resource);

  const file = async (kind: 'task' | 'knowledge') => {
    if (busy || project === null) return;
    setBusy(true);
    setError(null);
    try {
      onFiled(await (kind === 'task' ? noteToTask(note.path, project) : noteToKnowledge(note.path, project)));
    } catch (failure) {
      setError(t('common.error', { message: errorText(failure) }));
    } finally {
      setBusy(false);
    }
  };
  const discard = async () => {
    if (busy) return;
    setBusy(true);
    await discardInboxItem(note.path).catch(() => {});
    setBusy(false);
    onDiscarded();
  };

  return (
    <div className="ib-row" data-path={note.path}>
      <div className="ib-text">
        <b>{note.title}</b>
        {tail ? <div className="ib-snippet">{tail}</div> : null}
        <div className="muted small">
          {relativeTime(note.captured_at)}
          {link ? (
            <> · <button type="button" className="link" onClick={() => void openUrl(link).catch(() => {})}>
              {t('notes.source')}
            </button></>
          ) : null}
        </div>
        {showEffect || project === null ? (
          <div className="muted small ib-effect">{choiceEffect(project, folders, plan)}</div>
        ) : null}
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        {active.length > 1 ? (
          <select value={project ?? ''} aria-label={t('notes.project')} onChange={(event) => onPick(event.target.value)}>
            {active.map((folder) => <option key={folder.name} value={folder.name}>{folder.name}</option>)}
          </select>
        ) : null}
        <button type="button" className="btn-primary ib-to-task" disabled={busy || project === null}
                onClick={() => void file('task')}>
          {t('notes.toTask')}
        </button>
        <button type="button" className="btn ib-to-knowledge" disabled={busy || project === null}
                title={t('notes.sharedHint')} onClick={() => void file('knowledge')}>
          {t('notes.toKnowledge')}
        </button>
        <button type="button" className="icon danger ib-trash" title={t('notes.trash')} aria-label={t('notes.trash')}
                disabled={busy} onClick={() => void discard()}>
          ✕
        </button>
      </div>
    </div>
  );
}

function FiledNote({ entry, folders, plan, onOpenFile, onUndone }: {
  entry: DecidedNote;
  folders: WorkspaceFolder[];
  plan: Plan;
  onOpenFile: (path: string) => void;
  onUndone: () => void;
}) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { note, receipt } = entry;
  const target = openTarget(receipt, folders);
  const undo = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await undoNote(receipt);
      onUndone();
    } catch (failure) {
      setError(t('common.undoFailed', { message: errorText(failure) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="ib-row decided" data-path={note.path}>
      <div className="ib-text">
        <b>{note.title}</b>
        <div className="muted small">
          {receipt.project} · {receipt.kind === 'task' ? 'TASKS.md' : (
            <span title={`knowledge/${receipt.file ?? ''}`}>{t('notes.projectKnowledge')}</span>
          )}
        </div>
        <div className="muted small ib-effect">{doneEffect(receipt, folders, plan)}</div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        <span className="pill pill-ok">{t(receipt.kind === 'task' ? 'notes.pill.task' : 'notes.pill.knowledge')}</span>
        {target ? <button type="button" className="btn" onClick={() => onOpenFile(target)}>{t('common.open')}</button> : null}
        <button type="button" className="btn ib-undo" disabled={busy} onClick={() => void undo()}>{t('common.undo')}</button>
      </div>
    </div>
  );
}
