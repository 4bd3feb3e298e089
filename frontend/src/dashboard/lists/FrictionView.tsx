// Observations: where agents got stuck in their sessions, grouped into
// topics, each with a known-blocker line to add to a project, and the
// report proposal for the whole log.

import { useCallback, useEffect, useMemo, useState } from 'react';

import { type WorkspaceFolder, workspaceFolders } from '../../shared/api';
import { type BlockerReceipt, appendProjectBlocker, undoProjectBlocker } from '../../shared/api/blockers';
import {
  type FrictionEntry,
  type ReportProposal,
  applyFrictionReport,
  frictionEntries,
  frictionLastScan,
  generateFrictionReport,
  listFrictionReport,
  rejectFrictionReport,
  scanSessionsNow,
} from '../../shared/api/friction';
import { Button, LoadFailed, Pill, Select, TextArea, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { shownError } from '../../shared/ipc';
import { useLoad } from '../../shared/loading';
import { relativeTime } from '../../shared/texts';
import {
  CATEGORIES,
  SURFACES,
  type Topic,
  WEEK_SECS,
  blockerProposal,
  countBy,
  sessionGroups,
  sessionTime,
  targetProject,
  topics,
} from './friction';
import { useRowAction } from '../../shared/useRowAction';
import { naturalSort } from '../../shared/natural_order';

export interface FrictionViewProps {
  refreshToken: number;
}

type Notice = { kind: 'ok' | 'info' | 'error'; text: string } | null;

export function FrictionView({ refreshToken }: FrictionViewProps) {
  const { t } = useI18n();
  const [folders, setFolders] = useState<WorkspaceFolder[]>([]);
  const [lastScan, setLastScan] = useState(0);
  const [report, setReport] = useState<ReportProposal | null>(null);
  const [category, setCategory] = useState<string | null>(null);
  const [surface, setSurface] = useState<string | null>(null);
  const [receipts, setReceipts] = useState<Record<string, BlockerReceipt>>({});
  const [generating, setGenerating] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);

  // A failed read of the report proposal is shown where it would be (not as
  // none, which offers to make one); the folders and the last scan keep
  // what they showed.
  const [reportError, setReportError] = useState<unknown>(null);
  const readReport = useCallback(
    () =>
      listFrictionReport().then(
        (found) => {
          setReport(found);
          setReportError(null);
        },
        (error: unknown) => setReportError(error ?? 'error'),
      ),
    [],
  );
  useEffect(() => {
    void workspaceFolders().then(setFolders, () => undefined);
    void frictionLastScan().then(setLastScan, () => undefined);
    void readReport();
  }, [readReport, refreshToken]);
  const load = useLoad<FrictionEntry[]>(() => frictionEntries(null), 'friction', refreshToken);
  const entries = load.value;

  const projects = useMemo(
    () =>
      naturalSort(
        folders.filter((f) => f.isProject && f.status !== 'archived'),
        (f) => f.name,
      ),
    [folders],
  );
  const names = useMemo(() => projects.map((f) => f.name), [projects]);
  const shared = useMemo(() => new Set(projects.filter((f) => f.sharing === 'team').map((f) => f.name)), [projects]);
  const all = useMemo(() => entries ?? [], [entries]);
  const shown = useMemo(
    () =>
      all.filter((e) => (category === null || e.category === category) && (surface === null || e.surface === surface)),
    [all, category, surface],
  );
  const shownTopics = useMemo(() => topics(shown), [shown]);
  const topicCount = useMemo(() => topics(all).length, [all]);

  if (load.state === 'loading') return <div className="muted">{t('friction.loading')}</div>;
  if (load.state === 'failed') {
    return (
      <div className="friction-view">
        <h1>{t('friction.viewTitle')}</h1>
        <LoadFailed title={t('friction.loadFailed')} error={load.error} onRetry={load.retry} />
      </div>
    );
  }

  const week = all.filter((e) => e.ts >= Date.now() / 1000 - WEEK_SECS).length;
  const byCategory = countBy(all, 'category');
  const bySurface = countBy(all, 'surface');

  const scan = async () => {
    try {
      setNotice({ kind: 'info', text: t((await scanSessionsNow()) ? 'friction.scanStarted' : 'friction.scanRunning') });
    } catch (error) {
      setNotice({ kind: 'error', text: t('friction.failed', { message: shownError(error) }) });
    }
  };
  const generate = async () => {
    if (generating) return;
    setGenerating(true);
    setNotice(null);
    try {
      await generateFrictionReport(null);
      setNotice({ kind: 'ok', text: t('friction.reportReady') });
      await readReport();
    } catch (error) {
      setNotice({ kind: 'error', text: `${t('friction.reportFailed')} ${shownError(error)}` });
    } finally {
      setGenerating(false);
    }
  };

  return (
    <div className="friction-view">
      <div className="hv-head">
        <div>
          <h1>{t('friction.viewTitle')}</h1>
          <p className="muted">
            {t('friction.subtitle')}{' '}
            <span className="mono">
              {t('friction.stats', { entries: all.length, week, topics: topicCount })}
              {lastScan > 0 ? <> {t('friction.lastScan', { when: relativeTime(lastScan) })}</> : null}
            </span>
          </p>
        </div>
        <div className="fr-head-actions">
          <Button className="fr-scan" onClick={() => void scan()}>
            {t('friction.scanNow')}
          </Button>
          {all.length > 0 && report === null && reportError === null ? (
            <Button variant="primary" className="fr-generate" disabled={generating} onClick={() => void generate()}>
              {t(generating ? 'friction.aggregating' : 'friction.generate')}
            </Button>
          ) : null}
        </div>
      </div>
      {notice ? (
        <div
          className={
            notice.kind === 'error' ? 'card fr-notice error' : `fr-notice ${notice.kind === 'ok' ? 'ok' : 'muted'}`
          }
        >
          {notice.text}
        </div>
      ) : null}
      {reportError !== null ? (
        <LoadFailed inline title={t('friction.reportFailed')} error={reportError} onRetry={() => void readReport()} />
      ) : null}
      {report && reportError === null ? (
        <section className="card fr-report">
          <h3>{t('friction.reportTitle')}</h3>
          <ReportCard proposal={report} onDone={() => void readReport()} />
        </section>
      ) : null}
      {all.length === 0 ? (
        <section className="card muted fr-empty">{t('friction.empty')}</section>
      ) : (
        <section className="card">
          <div className="fr-chips">
            {CATEGORIES.filter((c) => byCategory[c]).map((c) => (
              <Button
                variant="plain"
                key={c}
                className={category === c ? 'fr-chip on' : 'fr-chip'}
                onClick={() => setCategory(category === c ? null : c)}
              >
                {t(`friction.category.${c}`)} <span className="mono">{byCategory[c]}</span>
              </Button>
            ))}
            <span className="fr-gap" />
            {SURFACES.filter((s) => bySurface[s]).map((s) => (
              <Button
                variant="plain"
                key={s}
                className={surface === s ? 'fr-chip on' : 'fr-chip'}
                onClick={() => setSurface(surface === s ? null : s)}
              >
                {t(`friction.surface.${s}`)} <span className="mono">{bySurface[s]}</span>
              </Button>
            ))}
          </div>
          {shownTopics.length === 0 ? <p className="muted">{t('friction.noMatch')}</p> : null}
          {shownTopics.map((topic) => (
            <TopicCard
              key={topic.key}
              topic={topic}
              projects={names}
              shared={shared}
              receipt={receipts[topic.key]}
              onReceipt={(receipt) =>
                setReceipts(({ [topic.key]: _gone, ...rest }) => (receipt ? { ...rest, [topic.key]: receipt } : rest))
              }
            />
          ))}
        </section>
      )}
    </div>
  );
}

function TopicCard({
  topic,
  projects,
  shared,
  receipt,
  onReceipt,
}: {
  topic: Topic;
  projects: string[];
  shared: ReadonlySet<string>;
  receipt: BlockerReceipt | undefined;
  onReceipt: (receipt: BlockerReceipt | null) => void;
}) {
  const { t } = useI18n();
  const [picked, setPicked] = useState<string | undefined>();
  const [text, setText] = useState(() => blockerProposal(topic));
  const [open, setOpen] = useState(false);
  const { busy, error, run } = useRowAction();
  const target = targetProject(topic, picked, projects);
  const choices = topic.projects.filter((name) => projects.includes(name));

  return (
    <div className="fr-topic" data-key={topic.key}>
      <div className="fr-topic-head">
        <b>{topic.title}</b>
        <span className="mono">{topic.count}×</span>
      </div>
      {topic.quote ? <div className="fr-quote">{t('common.quote', { text: topic.quote })}</div> : null}
      <div className="muted small">
        {t('friction.sessions', { count: topic.sessions })}
        {topic.projects.length > 0 ? <> {t('friction.projects', { count: topic.projects.length })}</> : null}
        {' · '}
        {t(`friction.category.${topic.category}`)}
        {topic.tool ? (
          <>
            {' '}
            · <span className="mono">{topic.tool}</span>
          </>
        ) : null}
        {' · '}
        {t('friction.lastSeen', { when: relativeTime(topic.latestTs) })}
        {' · '}
        <Button variant="link" className="fr-toggle" onClick={() => setOpen(!open)}>
          {t(open ? 'friction.hideSessions' : 'friction.showSessions')}
        </Button>
      </div>
      {target !== null && !receipt ? (
        <label className="fr-proposal">
          <span className="small">{t('friction.proposal')}</span>
          <TextArea rows={2} value={text} onChange={(event) => setText(event.target.value)} />
        </label>
      ) : null}
      {receipt ? (
        <div className="fr-actions">
          <Pill tone="ok">{t('friction.appended')}</Pill>
          <Button
            variant="link"
            className="fr-undo"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                await undoProjectBlocker(receipt);
                onReceipt(null);
              })
            }
          >
            {t('common.undo')}
          </Button>
          <span className="muted small">{t('friction.undoAppended', { project: receipt.project })}</span>
        </div>
      ) : target !== null ? (
        <div className="fr-actions">
          {choices.length > 1 ? (
            <label>
              {t('common.project')}{' '}
              <Select value={target} onChange={(event) => setPicked(event.target.value)}>
                {choices.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </Select>
            </label>
          ) : null}
          <Button
            className="fr-append"
            disabled={busy || text.trim() === ''}
            onClick={() => void run(async () => onReceipt(await appendProjectBlocker(target, text.trim())))}
          >
            {t('friction.append')}
          </Button>
          <span className="muted small">
            {t(shared.has(target) ? 'friction.appendShared' : 'friction.appendLocal', { project: target })}
          </span>
        </div>
      ) : null}
      {error ? <div className="error small">{error}</div> : null}
      {open ? <Sessions topic={topic} /> : null}
    </div>
  );
}

function Sessions({ topic }: { topic: Topic }) {
  const { t } = useI18n();
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [details, setDetails] = useState<Record<number, boolean>>({});
  return (
    <div className="fr-sessions">
      {sessionGroups(topic.entries).map((group) => (
        <div key={group.sid} className="fr-session">
          <div className="fr-session-head small">
            <span className="mono">{sessionTime(group.ts)}</span>
            <span>{group.project ?? t('friction.outsideProject')}</span>
            <span className="mono">{group.count}×</span>
            <Button
              variant="link"

              onClick={() => setExpanded((all) => ({ ...all, [group.sid]: !all[group.sid] }))}
            >
              {t(expanded[group.sid] ? 'friction.collapse' : 'friction.entries')}
            </Button>
          </div>
          {group.quote ? <div className="fr-quote small">{t('common.quote', { text: group.quote })}</div> : null}
          {expanded[group.sid]
            ? group.entries.map((entry, index) => {
                const id = topic.entries.indexOf(entry);
                const meta = [t(`friction.surface.${entry.surface}`), entry.project, entry.tool, relativeTime(entry.ts)]
                  .filter((part) => !!part)
                  .join(' · ');
                return (
                  <div
                    key={index}
                    className={entry.evidence ? 'fr-entry clickable' : 'fr-entry'}
                    title={
                      entry.evidence ? t(details[id] ? 'friction.hideDetails' : 'friction.showDetails') : undefined
                    }
                    onClick={entry.evidence ? () => setDetails((all) => ({ ...all, [id]: !all[id] })) : undefined}
                  >
                    <div className="fr-entry-line">
                      <Pill>{t(`friction.category.${entry.category}`)}</Pill>
                      <span className="fr-desc">{entry.description}</span>
                      <span className="muted small">{meta}</span>
                    </div>
                    {entry.evidence && details[id] ? <pre className="fr-evidence mono">{entry.evidence}</pre> : null}
                  </div>
                );
              })
            : null}
        </div>
      ))}
    </div>
  );
}

function ReportCard({ proposal, onDone }: { proposal: ReportProposal; onDone: () => void }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState(proposal);
  const [settled, setSettled] = useState(false);
  const { busy, error, run: runRow } = useRowAction();
  const rows = Math.min(14, Math.max(6, draft.body.split('\n').length));
  const run = async (work: () => Promise<unknown>) => {
    if (settled) return;
    await runRow(work, () => {
      setSettled(true);
      onDone();
    });
  };
  return (
    <div className="fr-report-card">
      <div className="muted small">
        {t('friction.eyebrow', { entries: draft.entries, days: draft.days, when: relativeTime(draft.created_at) })}
      </div>
      <label className="fr-field">
        <span className="small">{t('friction.title')}</span>
        <TextField value={draft.title} onChange={(event) => setDraft({ ...draft, title: event.target.value })} />
      </label>
      <label className="fr-field">
        <span className="small">
          {t('friction.body')} <span className="muted">{t('friction.markdown')}</span>
        </span>
        <TextArea
          className="mono"
          rows={rows}
          value={draft.body}
          onChange={(event) => setDraft({ ...draft, body: event.target.value })}
        />
      </label>
      <div className="fr-actions">
        <Button
          variant="primary"
          className="fr-accept"
          disabled={busy || settled}
          onClick={() => void run(() => applyFrictionReport(draft))}
        >
          {t(busy ? 'common.saving' : 'friction.accept')}
        </Button>
        <Button className="fr-reject" disabled={busy || settled} onClick={() => void run(() => rejectFrictionReport())}>
          {t('common.reject')}
        </Button>
        <span className="muted small">{t('friction.effect')}</span>
      </div>
      {error ? <div className="error small">{error}</div> : null}
    </div>
  );
}
