// The dashboard's start page: what waits for the user now, the judgement
// service's pick, the next seven days, what the user waits for and what
// changed since the last visit, ways back to work, first steps and file
// hygiene.

import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type BackgroundOverview, type DayOverview, backgroundOverview, dailyOverview } from '../../shared/api';
import { type KwelStatus, kwelDecide, kwelStatus } from '../../shared/api/kwel';
import { StorageKeys, readStorage, readStorageJson, removeStorage, useI18n, writeStorage,
         writeStorageJson } from '../../shared/core';
import { localizeDayItem, relativeTime } from '../../shared/texts';
import { useEvents, useWindowEvent } from '../shell/events';
import { useDecisionTodayItems } from '../portal/Decisions';
import { PM_REPORTS_EVENT, loadPmReports, reminderItems, reminderWake, type PmReportEntry } from '../portal/pm_reports';
import { curationLine, kwelActive } from './background';
import { KwelNotice } from './KwelNotice';
import { HEARTBEAT_MS, LIST_MAX, NOW_SHOWN, type TodayItem, type TodayPick, acceptPick, blocksAgent, dayTime,
         heading, mergeNow, pairKey, parseVisitMark, pickCandidates, pickPlace, pickSentence, revisit,
         shortDay, sinceInstant, sinceList, weekColumns, weekPlace, whenText, WINDOW_MS } from './today';

export interface TodayNav {
  openFile: (path: string) => void;
  openReview: (path: string) => void;
  openProject: (projectPath: string) => void;
  openTask: (projectPath: string, taskText: string) => void;
  openInbox: () => void;
  openFacts: () => void;
  openAgent: (folder: string, label?: string) => void;
  focusAgentTab: (tabId: string) => void;
  openKnowledge: (path: string, name: string) => void;
  openSettings: () => void;
}

export interface TodayViewProps {
  root: string;
  refreshToken: number;
  inboxCount: number;
  identity: { teams?: unknown[] } | null;
  knowledge: { path: string; name: string }[];
  lint: { path: string; code: string; message: string }[];
  agentAsks: TodayItem[];
  folders: { cloud_id?: number | null; path: string; isProject?: boolean }[];
  manager?: ReactNode;
  nav: TodayNav;
}

// The start of the window of changes, kept in step with visits and focus.
function useSinceInstant(root: string): number {
  const key = StorageKeys.visit(root);
  const visit = useCallback(() => {
    const now = Date.now();
    const mark = revisit(parseVisitMark(readStorageJson(key)), now);
    writeStorageJson(key, mark);
    return sinceInstant(mark, now);
  }, [key]);
  const [since, setSince] = useState(visit);
  useEffect(() => {
    const beat = () => {
      const stored = parseVisitMark(readStorageJson(key));
      writeStorageJson(key, { lastSeen: Date.now(), mark: stored?.mark ?? 0 });
    };
    let timer = document.hasFocus() ? setInterval(beat, HEARTBEAT_MS) : null;
    const onFocus = () => {
      setSince(visit());
      if (timer === null) timer = setInterval(beat, HEARTBEAT_MS);
    };
    const onBlur = () => {
      beat();
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      if (timer !== null) clearInterval(timer);
    };
  }, [key, visit]);
  return since;
}

function useReminders(refreshToken: number): TodayItem[] {
  // The entries and the moment they were last looked at: a new read, or the
  // wake-up at the reminder time of the week.
  const [seen, setSeen] = useState<{ entries: PmReportEntry[]; now: number }>(() => ({ entries: [], now: Date.now() }));
  const read = useCallback(() => {
    loadPmReports().then((entries) => setSeen({ entries, now: Date.now() }),
                         () => setSeen({ entries: [], now: Date.now() }));
  }, []);
  useEffect(read, [read, refreshToken]);
  useWindowEvent(PM_REPORTS_EVENT, read);
  useEffect(() => {
    const wake = reminderWake(seen.now);
    if (wake === null) return undefined;
    const timer = setTimeout(() => setSeen((last) => ({ entries: last.entries, now: Date.now() })), wake);
    return () => clearTimeout(timer);
  }, [seen]);
  return useMemo(() => reminderItems(seen.entries, seen.now).map((item) => item as TodayItem), [seen]);
}

const ICONS: Record<string, string> = { agent: '◉', task_done: '◉', review: '✎', comment: '❝', fact: '◆', due: '◷' };

export function TodayView(props: TodayViewProps) {
  const { t } = useI18n();
  const { refreshToken, nav } = props;
  const since = useSinceInstant(props.root);
  const [overview, setOverview] = useState<DayOverview | null>(null);
  const [failed, setFailed] = useState(false);
  const [background, setBackground] = useState<BackgroundOverview | null>(null);
  const [status, setStatus] = useState<KwelStatus | null>(null);
  const [all, setAll] = useState(false);
  const [split, setSplit] = useState<Set<string>>(new Set());
  const [pick, setPick] = useState<TodayPick | null>(null);
  const [hidden, setHidden] = useState(() => readStorage(StorageKeys.todayPickHidden));
  const [lintOpen, setLintOpen] = useState(false);

  useEffect(() => {
    let live = true;
    dailyOverview(Math.floor(since / 1000)).then((answer) => {
      if (!live) return;
      const local = { ...answer } as DayOverview;
      for (const list of ['now', 'waiting_on', 'week', 'since'] as const) {
        local[list] = (answer[list] ?? []).map((item) => localizeDayItem(item as never));
      }
      local.beyond = answer.beyond ? localizeDayItem(answer.beyond as never) : null;
      setOverview(local);
      setFailed(false);
    }, () => { if (live) setFailed(true); });
    return () => { live = false; };
  }, [since, refreshToken]);

  const readBackground = useCallback(() => {
    backgroundOverview().then(setBackground, () => {});
    kwelStatus().then(setStatus, () => setStatus(null));
  }, []);
  useEffect(() => {
    backgroundOverview().then(setBackground, () => setBackground(null));
    kwelStatus().then(setStatus, () => setStatus(null));
  }, [refreshToken]);
  useEvents(['background-changed'], readBackground);

  const reminders = useReminders(refreshToken);
  const decisions = useDecisionTodayItems(refreshToken, since, props.folders);

  const ordered = useMemo(() => mergeNow([
    (overview?.now ?? []) as TodayItem[], props.agentAsks, reminders,
    props.manager ? [] : decisions.toMe as TodayItem[],
  ], split), [overview, props.agentAsks, reminders, decisions.toMe, props.manager, split]);
  const shown = all ? ordered : ordered.slice(0, NOW_SHOWN);

  // The judgement service's pick, asked again only when its input changes.
  const candidates = useMemo(() => pickCandidates(ordered), [ordered]);
  const enabled = kwelActive(status);
  const question = JSON.stringify(candidates);
  const asked = useRef(0);
  useEffect(() => {
    const id = ++asked.current;
    if (!enabled || candidates.length === 0) { setPick(null); return; }
    kwelDecide('today_pick', { items: candidates }).then((answer) => {
      if (id === asked.current) setPick(acceptPick(answer, candidates.map((c) => c.id)));
    }, () => { if (id === asked.current) setPick(null); });
    // The serialised candidates stand for the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, question]);

  if (failed) return <div className="today"><p className="muted">{t('today.failed')}</p></div>;
  if (!overview) return <div className="muted">{t('common.loading')}</div>;

  const open = (item: TodayItem, waitingList = false) => {
    switch (item.target_kind) {
      case 'task': return nav.openTask(item.project_path, item.task_text || item.title);
      case 'file': return item.kind === 'review' && !waitingList ? nav.openReview(item.target_path)
        : nav.openFile(item.target_path);
      case 'project': return nav.openProject(item.project_path);
      case 'inbox': return nav.openInbox();
      case 'agent': return nav.focusAgentTab(item.target_path);
      default: return undefined;
    }
  };

  const place = pickPlace(pick, shown, ordered);
  const pickItem = pick ? ordered.find((item) => item.key === pick.key) : undefined;
  const pickLine = (extra = '') => {
    if (!pick || !pickItem) return null;
    if (hidden === overview.today) {
      return (
        <div className={`today-pick ${extra}`}>
          <span className="muted">{t('today.pickHidden')}</span>{' '}
          <button type="button" className="link" onClick={() => { removeStorage(StorageKeys.todayPickHidden); setHidden(null); }}>
            {t('today.show')}
          </button>
        </div>
      );
    }
    const title = pick.reason ? t('today.pickTitleReason', { reason: t(`pickReason.${pick.reason}`) }) : t('today.pickTitle');
    return (
      <div className={`today-pick ${extra}`}>
        <button type="button" className="link" title={title} onClick={() => open(pickItem)}>
          <b>{t('today.pick')}</b> {pickSentence(pickItem)}
        </button>{' '}
        <button type="button" className="link muted small"
                onClick={() => { writeStorage(StorageKeys.todayPickHidden, overview.today); setHidden(overview.today); }}>
          {t('today.hideToday')}
        </button>
      </div>
    );
  };

  const toggle = (key: string, on: boolean) => setSplit((set) => {
    const next = new Set(set);
    if (on) next.add(key); else next.delete(key);
    return next;
  });

  const row = (item: TodayItem, waitingList = false) => {
    const when = whenText(item);
    return (
      <div className="today-row-main" role="button" tabIndex={0} onClick={() => open(item, waitingList)}
           onKeyDown={(event) => { if (event.key === 'Enter') open(item, waitingList); }}>
        <span className="today-icon" aria-hidden="true">{ICONS[item.kind] ?? '▢'}</span>
        <span className="today-title">{item.title}</span>
        <span className="muted small">{item.project}{item.meta ? ` · ${item.meta}` : ''}</span>
        {blocksAgent(item) ? <span className="pill pill-warn">{t('today.blocks')}</span> : null}
        {when ? <span className={item.overdue ? 'today-when warn' : 'today-when muted small'}>{when}</span> : null}
      </div>
    );
  };

  const splitOf = (agent: TodayItem) => [...split].find((key) => key.endsWith(`|${agent.key}`));

  const nowKeys = new Set(ordered.map((item) => item.key));
  const sinceItems = sinceList((overview.since ?? []) as TodayItem[], decisions.answered as TodayItem[], nowKeys);
  const waiting = [...(overview.waiting_on ?? []) as TodayItem[], ...decisions.waiting as TodayItem[]].slice(0, LIST_MAX);

  const lastAgent = readStorageJson(StorageKeys.lastAgent) as { cwd?: string; label?: string; tool?: string } | undefined;
  const lastFile = readStorage(StorageKeys.lastFile);
  const source = props.knowledge[0];
  const chips = !!lastAgent?.cwd || !!lastFile || !!source;
  const backgroundShown = waiting.length > 0 || sinceItems.length > 0 || overview.shareable_facts > 0 || chips;

  const line = background ? curationLine(background) : '';
  const sinceText = since > Date.now() - WINDOW_MS + 60_000 ? t('today.sinceVisit', { when: dayTime(since) })
    : t('today.since14');

  const columns = weekColumns(overview.today);
  const week = [...(overview.week ?? []) as TodayItem[]].sort((a, b) => (a.day_offset ?? 0) - (b.day_offset ?? 0));
  const beyond = overview.beyond as TodayItem | null;
  const member = Array.isArray(props.identity?.teams) && props.identity.teams.length > 0;
  const circles = overview.circles;

  return (
    <div className="today">
      <header className="today-head">
        <h1>{heading(overview.today)}</h1>
        <p className="today-since muted small">
          <span title={t('today.sinceHint')}>{sinceText}</span>
          {line ? <> · <button type="button" className="link" title={t('today.bgHint')} onClick={nav.openSettings}>{line}</button></> : null}
        </p>
        <KwelNotice status={status} onChanged={readBackground} />
      </header>

      <section className="today-now card">
        <div className="ib-sec-head">
          <h3>{t('today.now')}</h3>
          <span className="muted small">
            {props.inboxCount > 0 ? (
              <>{t('today.inInbox', { count: props.inboxCount })}{' '}
                <button type="button" className="link" onClick={nav.openInbox}>{t('today.review')}</button></>
            ) : t('today.inboxEmpty')}
          </span>
        </div>
        {ordered.length === 0 ? (
          <p className="muted">{props.inboxCount > 0 ? t('today.quietInbox') : t('today.quiet')}</p>
        ) : null}
        {shown.map((item) => (
          <div key={item.key} className="today-row" data-key={item.key}>
            {row(item)}
            {item.linked ? (
              <div className="today-sub muted small">
                {t('today.linked')}{' '}
                <button type="button" className="link" onClick={() => toggle(pairKey(item, item.linked as TodayItem), true)}>
                  {t('today.split')}
                </button>
              </div>
            ) : null}
            {item.kind === 'agent' && splitOf(item) ? (
              <div className="today-sub muted small">
                {t('today.splitDone')}{' '}
                <button type="button" className="link" onClick={() => toggle(splitOf(item) as string, false)}>
                  {t('today.join')}
                </button>
              </div>
            ) : null}
            {place?.at === 'row' && place.key === item.key ? pickLine() : null}
          </div>
        ))}
        {place?.at === 'after' ? pickLine('today-pick-after') : null}
        {ordered.length > shown.length ? (
          <button type="button" className="link small" onClick={() => setAll(true)}>
            {t('today.more', { count: ordered.length - shown.length })}
          </button>
        ) : all && ordered.length > NOW_SHOWN ? (
          <button type="button" className="link small" onClick={() => setAll(false)}>{t('today.less')}</button>
        ) : null}
      </section>

      {props.manager ?? null}

      <section className="today-week card">
        <div className="muted small today-fig">
          {t('today.fig')} · {t('today.week')} · {shortDay(columns[0].date)} → {shortDay(columns[6].date)}
          {beyond?.date ? ` · ${t('today.beyond', { date: shortDay(beyond.date) })}` : ''}
        </div>
        <div className="tw-grid">
          {columns.map((column) => (
            <div key={column.date} className={`tw-col${column.weekend ? ' weekend' : ''}${column.today ? ' today' : ''}`}>
              {column.label}
            </div>
          ))}
          {week.map((item, index) => {
            const { column, tail } = weekPlace(item);
            const style = tail ? { gridColumn: `1 / ${column + 2}`, gridRow: index + 2 }
              : { gridColumn: `${column + 1} / 8`, gridRow: index + 2 };
            return (
              <button key={item.key} type="button" style={style}
                      className={`tw-mark${tail ? ' tail' : ''}${item.overdue ? ' warn' : ''}`}
                      title={[shortDay(item.date ?? overview.today), item.title, item.project].filter(Boolean).join(' · ')}
                      onClick={() => open(item)}>
                {tail ? <><span className="tw-label">{item.title}</span><span className="tw-dot" /></>
                  : <><span className="tw-dot" /><span className="tw-label">{item.title}</span></>}
              </button>
            );
          })}
        </div>
        {beyond ? (
          <button type="button" className="link small" title={t('today.beyondTitle', { title: beyond.title, project: beyond.project })}
                  onClick={() => open(beyond)}>
            {shortDay(beyond.date)} · {beyond.title}
          </button>
        ) : null}
        {week.length === 0 && !beyond ? <p className="muted small">{t('today.noDeadlines')}</p> : null}
      </section>

      {backgroundShown ? (
        <section className="today-bg card">
          <h3>{t('today.background')}</h3>
          {waiting.length > 0 ? (
            <>
              <h4>{t('today.waitingOn')}</h4>
              {waiting.map((item) => (
                <div key={item.key} className="today-row" role="button" tabIndex={0} onClick={() => open(item, true)}>
                  <span className="today-icon">{ICONS[item.kind] ?? '▢'}</span> {item.title}{' '}
                  <span className="muted small">{item.project}{item.date ? ` · ${t('today.since', { date: shortDay(item.date) })}` : ''}</span>
                </div>
              ))}
            </>
          ) : null}
          {sinceItems.length > 0 || overview.shareable_facts > 0 ? <h4>{t('today.sinceLast')}</h4> : null}
          {sinceItems.map((item) => (
            <div key={item.key} className="today-row" role="button" tabIndex={0} onClick={() => open(item)}>
              <span className="today-icon">{ICONS[item.kind] ?? '▢'}</span> {item.title}{' '}
              <span className="muted small">{item.project}{item.meta ? ` · ${item.meta}` : ''}
                {item.ts ? ` · ${dayTime(item.ts * 1000)}` : ''}</span>
            </div>
          ))}
          {overview.shareable_facts > 0 ? (
            <div className="today-row" role="button" tabIndex={0} onClick={nav.openFacts}>
              <span className="today-icon">◆</span> {t('today.facts', { count: overview.shareable_facts })}{' '}
              <span className="muted small">{overview.shareable_projects.join(', ')} · {background?.status.last_digest_secs
                ? t('today.factsDigest', { when: relativeTime(background.status.last_digest_secs) }) : t('today.factsNothing')}</span>
            </div>
          ) : null}
          {chips ? (
            <div className="today-chips">
              <span className="muted small">{t('today.backToWork')}</span>
              {lastAgent?.cwd ? (
                <button type="button" className="btn small" title={t('today.sessionHint')}
                        onClick={() => nav.openAgent(lastAgent.cwd as string, lastAgent.label)}>
                  {t('today.session')}{lastAgent.tool === 'codex' ? ' Codex' : lastAgent.tool === 'claude' ? ' Claude' : ''}
                  {lastAgent.label ? ` · ${lastAgent.label}` : ''}
                </button>
              ) : null}
              {lastFile ? (
                <button type="button" className="btn small" title={t('today.fileHint')} onClick={() => nav.openFile(lastFile)}>
                  {lastFile.split('/').at(-1)}
                </button>
              ) : null}
              {source ? (
                <button type="button" className="btn small" title={t('today.sourceHint')}
                        onClick={() => nav.openKnowledge(source.path, source.name)}>
                  {t('today.source', { name: source.name })}
                </button>
              ) : null}
            </div>
          ) : null}
        </section>
      ) : null}

      {!member ? (
        <section className="today-steps card">
          <h3>{t('today.firstSteps')}</h3>
          <div className="rings">
            <div className="ring on"><b>{t('today.me')}</b><span>{t('today.factsCount', { count: circles.private_facts })}</span>
              <span className="muted small">{t('today.meDesc', { projects: circles.projects })}</span></div>
            <span className="ring-arrow">→</span>
            {circles.shared_projects > 0 ? (
              <div className="ring on"><b>{t('today.us')}</b><span>{t('today.factsCount', { count: circles.team_facts })}</span>
                <span className="muted small">{t('today.usDesc', { shared_projects: circles.shared_projects })}</span></div>
            ) : (
              <div className="ring off"><b>{t('today.usOne')}</b><span>—</span>
                <span className="muted small">{t('today.usOff')}</span>
                {!props.identity ? (
                  <button type="button" className="link small" onClick={nav.openSettings}>{t('today.freeAccount')}</button>
                ) : null}</div>
            )}
            <span className="ring-arrow">→</span>
            <div className="ring off"><b>{t('today.org')}</b><span>—</span>
              <span className="muted small">{t('today.orgDesc')}</span></div>
          </div>
          <p className="muted small">{t('today.privacy')}</p>
        </section>
      ) : null}

      {props.lint.length > 0 ? (
        <section className="today-lint">
          <button type="button" className="link" onClick={() => setLintOpen((v) => !v)}>
            {lintOpen ? '▾' : '▸'} {t('today.lint', { count: props.lint.length })}
          </button>
          {lintOpen ? props.lint.map((entry, index) => (
            <div key={`${entry.path}:${index}`} className="today-row small" role="button" tabIndex={0}
                 onClick={() => nav.openFile(entry.path)}>
              {lintLabel(entry.code, t)} — {entry.message.replace(/`/g, '')} <span className="muted">{entry.path.split('/').at(-1)}</span>
            </div>
          )) : null}
        </section>
      ) : null}
    </div>
  );
}

const LINT_CODES = ['missing_status', 'invalid_file_status', 'stale_file', 'missing_project_status', 'invalid_project_status'];
const lintLabel = (code: string, t: (key: string) => string) => (LINT_CODES.includes(code) ? t(`lint.${code}`) : code);

