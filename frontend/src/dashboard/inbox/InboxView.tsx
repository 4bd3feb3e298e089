// The Inbox: everything that waits for the user's decision. The decision
// requests addressed to the user, the user's work from the digest and the
// agent sessions, the facts the team handed back, the captured notes (each
// filed into a project as a task or as team knowledge, or thrown away), the
// team's news and the facts of the user's sessions. What is decided here
// stays in place with its Undo while the view is open.

import { Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';

import { type WorkspaceFolder, openUrl, workspaceFolders } from '../../shared/api';
import {
  type InboxItem,
  type NoteReceipt,
  discardInboxItem,
  listInbox,
  noteToKnowledge,
  noteToTask,
  undoNote,
} from '../../shared/api/inbox';
import { type KnowledgeNewsItem, projectKnowledgeNews } from '../../shared/api/knowledge_news';
import { kwelDecide, kwelStatus } from '../../shared/api/kwel';
import { type JournalProposal, listMemoryProposals } from '../../shared/api/memory';
import { type ReturnedItem, listReturned } from '../../shared/api/returned';
import { type DigestProposalView, sessionReview } from '../../shared/api/review';
import { Button, LoadFailed, Pill, Select } from '../../shared/controls';
import { StorageKeys, readStorage, useI18n, writeStorage } from '../../shared/core';
import { shownError } from '../../shared/ipc';
import { type Settled, settle } from '../../shared/loading';
import { useEvents } from '../shell/events';
import { relativeTime } from '../../shared/texts';
import { FactsReview } from './FactsReview';
import { type Plan, factRows } from './facts';
import { NewsSection, ReturnedSection, WorkSection } from './InboxSections';
import { DecisionsWaiting } from '../portal/DecisionRow';
import { useDecisionsToMeCount } from '../portal/decision_cache';
import { PmReportSections, usePmReportsAwaiting } from '../portal/PmReports';
import {
  type DecidedNote,
  activeProjects,
  choiceEffect,
  doneEffect,
  noteRows,
  openTarget,
  rowProject,
  safeResource,
  snippetTail,
} from './notes';
import {
  type NoteRoute,
  acceptTaskRoutes,
  cachedRoute,
  judgeNotes,
  noteCandidates,
  routeText,
  taskRoutes,
} from './routing';
import {
  type KeptPrivate,
  type ResolvedProposal,
  decidedAtOpen,
  headingCount,
  isReturnedFact,
  newsKey,
  openWorkCount,
  withResolved,
  workItems,
} from './work';
import { useRowAction } from '../../shared/useRowAction';

export interface InboxViewProps {
  refreshToken: number;
  plan: Plan;
  focus?: string;
  onOpenFile: (path: string) => void;
  onOpenHistory: () => void;
}

interface Lists {
  proposals: JournalProposal[];
  reviews: DigestProposalView[];
  returned: ReturnedItem[];
  news: KnowledgeNewsItem[];
}

const NO_LISTS: Lists = { proposals: [], reviews: [], returned: [], news: [] };

// Why each part of the Inbox could not be read (null: it was read).
interface Failures {
  notes: unknown;
  work: unknown;
  returned: unknown;
  news: unknown;
}

const NO_FAILURES: Failures = { notes: null, work: null, returned: null, news: null };
const firstError = (...parts: Settled<unknown>[]) => parts.find((part) => part.error !== null)?.error ?? null;

export function InboxView({ refreshToken, plan, focus, onOpenFile, onOpenHistory }: InboxViewProps) {
  const { t } = useI18n();
  const [notes, setNotes] = useState<InboxItem[] | null>(null);
  const [folders, setFolders] = useState<WorkspaceFolder[]>([]);
  const [lists, setLists] = useState<Lists>(NO_LISTS);
  const [failures, setFailures] = useState<Failures>(NO_FAILURES);
  const [decided, setDecided] = useState<DecidedNote[]>([]);
  const [picked, setPicked] = useState<Record<string, string>>({});
  const [resolved, setResolved] = useState<ResolvedProposal[]>([]);
  const [kept, setKept] = useState<KeptPrivate[]>([]);
  const [readHere, setReadHere] = useState<KnowledgeNewsItem[]>([]);
  const [judging, setJudging] = useState(false);
  const [routesSeen, setRoutesSeen] = useState(0);
  const [bulk, setBulk] = useState<{ busy: boolean; line: string | null }>({ busy: false, line: null });
  // What was already decided when the view opened stays hidden.
  const hidden = useRef<Set<string> | null>(null);
  const decisions = useDecisionsToMeCount(refreshToken);
  const reports = usePmReportsAwaiting(refreshToken);

  // Only the latest read counts: one still under way when a newer one began
  // (a retry, a change on disk) never puts back what it found.
  const reads = useRef(0);
  const load = useCallback(async () => {
    const read = ++reads.current;
    const [inbox, all, proposals, reviews, returned, news] = await Promise.all([
      settle(listInbox(), [] as InboxItem[]),
      settle(workspaceFolders(), [] as WorkspaceFolder[]),
      settle(listMemoryProposals(), [] as JournalProposal[]),
      settle(sessionReview(), [] as DigestProposalView[]),
      settle(listReturned(), [] as ReturnedItem[]),
      plan === 'anon'
        ? Promise.resolve({ value: [] as KnowledgeNewsItem[], error: null })
        : settle(projectKnowledgeNews(), [] as KnowledgeNewsItem[]),
    ]);
    if (read !== reads.current) return;
    if (hidden.current === null && reviews.error === null) hidden.current = decidedAtOpen(reviews.value);
    setNotes(inbox.value);
    setFolders(all.value);
    setLists({ proposals: proposals.value, reviews: reviews.value, returned: returned.value, news: news.value });
    setFailures({
      notes: firstError(inbox, all),
      work: firstError(proposals, reviews),
      returned: returned.error,
      news: news.error,
    });
  }, [plan]);
  useEffect(() => void load(), [load, refreshToken]);
  useEvents(['files-changed'], () => void load());
  useEffect(() => {
    let live = true;
    kwelStatus().then(
      (status) => {
        if (live) setJudging(status.mode === 'kwel' && status.enabled);
      },
      () => {
        if (live) setJudging(false);
      },
    );
    return () => {
      live = false;
    };
  }, [refreshToken]);

  const active = activeProjects(folders ?? []);
  const candidates = noteCandidates(active);
  // A new round whenever the service state, the notes or the candidates change.
  const roundKey = JSON.stringify([
    judging,
    (notes ?? []).map((n) => [n.path, n.title, n.snippet, n.captured_at]),
    candidates,
    active.map((f) => f.name),
  ]);
  useEffect(() => {
    if (!judging || notes === null || active.length === 0) return;
    let stopped = false;
    void judgeNotes(
      notes,
      active,
      (input) => kwelDecide('note_kind', input),
      () => stopped,
      () => setRoutesSeen((n) => n + 1),
    );
    return () => {
      stopped = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `roundKey` stands for the state, notes and candidates
  }, [roundKey]);

  if (notes === null) return <div className="muted">{t('inbox.loading')}</div>;

  const shown = hidden.current ?? new Set<string>();
  const routeOf = (note: InboxItem): NoteRoute | null =>
    judging && active.length > 0 ? (cachedRoute(note, candidates) ?? null) : null;
  void routesSeen;
  const rows = noteRows(notes, decided);
  const work = workItems(lists.reviews, shown);
  const facts = factRows(lists.reviews, shown);
  const returnedFacts = lists.returned.filter(isReturnedFact);
  const fixes = lists.returned.filter((item) => !isReturnedFact(item));
  const count = headingCount({
    notes: notes.length,
    journalProposals: lists.proposals.length,
    openWork: openWorkCount(work),
    returned: lists.returned.length,
    reports,
    decisions,
  });
  const anyFailed = Object.values(failures).some((error) => error !== null);
  const retry = () => {
    setNotes(null);
    void load();
  };
  const firstOpen = rows.find((row) => row.kind === 'open')?.note.path;
  const routed = notes.map((note) => ({ note, route: routeOf(note) }));
  const bulkCount = taskRoutes(routed, active).length;
  const recordFiled = (note: InboxItem, receipt: NoteReceipt) =>
    setDecided((all) => [...all.filter((entry) => entry.note.path !== note.path), { note, receipt }]);

  const acceptAll = async () => {
    if (bulk.busy) return;
    setBulk({ busy: true, line: null });
    const result = await acceptTaskRoutes(routed, active, noteToTask, recordFiled, shownError);
    setBulk({
      busy: false,
      line:
        result.error === null
          ? t('inbox.notes.accepted', { count: result.done })
          : t('inbox.notes.acceptStopped', { count: result.done, message: result.error }),
    });
    void load();
  };

  return (
    <div className="inbox-view">
      <div className="ib-head">
        <div>
          <h1>{t('inbox.title')}</h1>
          <p className="muted ib-count">
            {count > 0 ? t('inbox.subtitle', { count }) : anyFailed ? t('inbox.partFailed') : t('inbox.quiet')}
          </p>
        </div>
        <Button variant="link" onClick={onOpenHistory}>
          {t('inbox.history')}
        </Button>
      </div>

      <PmReportSections refreshToken={refreshToken} />
      <DecisionsWaiting refreshToken={refreshToken} signedIn={plan !== 'anon'} />

      {failures.work !== null ? (
        <LoadFailed inline title={t('inbox.workFailed')} error={failures.work} onRetry={retry} />
      ) : null}
      <WorkSection
        items={work}
        proposals={lists.proposals}
        resolved={resolved}
        fixes={fixes}
        onOpenFile={onOpenFile}
        onChange={() => void load()}
        onResolved={(entry) => {
          setResolved((all) => withResolved(all, entry));
          void load();
        }}
        onUnresolved={(id) => {
          setResolved((all) => all.filter((entry) => entry.proposal.session_id !== id));
          void load();
        }}
      />

      {failures.returned !== null ? (
        <LoadFailed inline title={t('inbox.returnedFailed')} error={failures.returned} onRetry={retry} />
      ) : null}
      <ReturnedSection
        facts={returnedFacts}
        kept={kept}
        onOpenFile={onOpenFile}
        onChange={() => void load()}
        onKept={(entry) => setKept((all) => [...all, entry])}
        onUnkept={(entry) => {
          setKept((all) => all.filter((other) => other !== entry));
          void load();
        }}
      />

      <section className="ib-sec" id="ib-notes">
        <div className="ib-sec-head">
          <h3>{t('inbox.notes.title')}</h3>
          {bulkCount > 0 ? (
            <Button
              className="ib-accept-kwel"
              disabled={bulk.busy}
              title={t('inbox.notes.acceptKwelHint')}
              onClick={() => void acceptAll()}
            >
              {t('inbox.notes.acceptKwel', { count: bulkCount })}
            </Button>
          ) : (
            <span className="muted small">{t('inbox.notes.source')}</span>
          )}
        </div>
        {bulk.line ? <div className="muted small ib-bulk-line">{bulk.line}</div> : null}
        {failures.notes !== null ? (
          <LoadFailed inline title={t('inbox.notes.loadFailed')} error={failures.notes} onRetry={retry} />
        ) : rows.length === 0 ? (
          <div className="muted">{t('inbox.notes.empty')}</div>
        ) : (
          <div className="card">
            {rows.map((row) => {
              if (row.kind !== 'open') {
                return (
                  <FiledNote
                    key={row.note.path}
                    entry={row}
                    folders={folders}
                    plan={plan}
                    onOpenFile={onOpenFile}
                    onUndone={() => {
                      setDecided((all) => all.filter((entry) => entry.note.path !== row.note.path));
                      void load();
                    }}
                  />
                );
              }
              const route = routeOf(row.note);
              return (
                <OpenNote
                  key={row.note.path}
                  note={row.note}
                  folders={folders}
                  active={active}
                  plan={plan}
                  route={route}
                  project={rowProject(
                    picked[row.note.path],
                    readStorage(StorageKeys.noteProject),
                    active,
                    route?.project ?? null,
                  )}
                  showEffect={row.note.path === firstOpen}
                  onPick={(name) => {
                    setPicked((all) => ({ ...all, [row.note.path]: name }));
                    writeStorage(StorageKeys.noteProject, name);
                  }}
                  onFiled={(receipt) => {
                    recordFiled(row.note, receipt);
                    void load();
                  }}
                  onDiscarded={() => void load()}
                />
              );
            })}
          </div>
        )}
      </section>

      {failures.news !== null ? (
        <LoadFailed inline title={t('inbox.newsFailed')} error={failures.news} onRetry={retry} />
      ) : null}
      {plan !== 'anon' ? (
        <NewsSection
          unread={lists.news}
          readHere={readHere}
          onChange={() => void load()}
          onRead={(item) => setReadHere((all) => [...all.filter((other) => newsKey(other) !== newsKey(item)), item])}
        />
      ) : null}

      {facts.length > 0 ? (
        <FactsReview rows={facts} plan={plan} scroll={focus === 'facts'} onChange={() => void load()} />
      ) : null}
    </div>
  );
}

function OpenNote({
  note,
  folders,
  active,
  plan,
  route,
  project,
  showEffect,
  onPick,
  onFiled,
  onDiscarded,
}: {
  note: InboxItem;
  route: NoteRoute | null;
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
  const { busy, error, run } = useRowAction();
  const tail = snippetTail(note);
  const link = safeResource(note.resource);

  const file = async (kind: 'task' | 'knowledge') => {
    if (project === null) return;
    await run(async () =>
      onFiled(await (kind === 'task' ? noteToTask(note.path, project) : noteToKnowledge(note.path, project))),
    );
  };
  const discard = () => run(() => discardInboxItem(note.path).catch(() => {}), onDiscarded);

  return (
    <div className="ib-row" data-path={note.path}>
      <div className="ib-text">
        <b>{note.title}</b>
        {tail ? <div className="ib-snippet">{tail}</div> : null}
        <div className="muted small">
          {relativeTime(note.captured_at)}
          {link ? (
            <>
              {' '}
              ·{' '}
              <Button variant="link" onClick={() => void openUrl(link).catch(() => {})}>
                {t('notes.source')}
              </Button>
            </>
          ) : null}
          {route ? (
            <>
              {' '}
              · <span className="ib-route">{routeText(route)}</span>
            </>
          ) : null}
        </div>
        {showEffect || project === null ? (
          <div className="muted small ib-effect">{choiceEffect(project, folders, plan)}</div>
        ) : null}
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        {active.length > 1 ? (
          <Select
            value={project ?? ''}
            aria-label={t('notes.project')}
            onChange={(event) => onPick(event.target.value)}
          >
            {active.map((folder) => (
              <option key={folder.name} value={folder.name}>
                {folder.name}
              </option>
            ))}
          </Select>
        ) : null}
        <Button
          variant={route?.kind !== 'knowledge' ? 'primary' : 'secondary'}
          className="ib-to-task"
          disabled={busy || project === null}
          onClick={() => void file('task')}
        >
          {t('notes.toTask')}
        </Button>
        <Button
          variant={route?.kind === 'knowledge' ? 'primary' : 'secondary'}
          className="ib-to-knowledge"
          disabled={busy || project === null}
          title={t('notes.sharedHint')}
          onClick={() => void file('knowledge')}
        >
          {t('notes.toKnowledge')}
        </Button>
        <Button
          variant="quiet"
          icon={Trash2}
          className="ib-trash"
          label={t('notes.trash')}
          disabled={busy}
          onClick={() => void discard()}
        />
      </div>
    </div>
  );
}

function FiledNote({
  entry,
  folders,
  plan,
  onOpenFile,
  onUndone,
}: {
  entry: DecidedNote;
  folders: WorkspaceFolder[];
  plan: Plan;
  onOpenFile: (path: string) => void;
  onUndone: () => void;
}) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction('common.undoFailed');
  const { note, receipt } = entry;
  const target = openTarget(receipt, folders);
  const undo = () => run(() => undoNote(receipt), onUndone);
  return (
    <div className="ib-row decided" data-path={note.path}>
      <div className="ib-text">
        <b>{note.title}</b>
        <div className="muted small">
          {receipt.project} ·{' '}
          {receipt.kind === 'task' ? (
            'TASKS.md'
          ) : (
            <span title={`knowledge/${receipt.file ?? ''}`}>{t('notes.projectKnowledge')}</span>
          )}
        </div>
        <div className="muted small ib-effect">{doneEffect(receipt, folders, plan)}</div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        <Pill tone="ok">{t(receipt.kind === 'task' ? 'notes.pill.task' : 'notes.pill.knowledge')}</Pill>
        {target ? <Button onClick={() => onOpenFile(target)}>{t('common.open')}</Button> : null}
        <Button className="ib-undo" disabled={busy} onClick={() => void undo()}>
          {t('common.undo')}
        </Button>
      </div>
    </div>
  );
}
