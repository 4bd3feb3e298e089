// The sections of the Today view: Now with the judgement service's pick,
// the week, the background (waiting on, since the last visit, back to
// work), first steps and file hygiene.

import { ArrowRight, ChevronDown, ChevronRight } from 'lucide-react';
import { useState } from 'react';

import type { DayOverview, ShareableFacts } from '../../shared/api';
import { Button, LoadFailed, Pill, onActivateKey } from '../../shared/controls';
import { StorageKeys, readStorage, readStorageJson, removeStorage, useI18n, writeStorage } from '../../shared/core';
import { relativeTime } from '../../shared/texts';
import { TodayIcon } from './TodayIcon';
import { type TodayNav, openItem } from './nav';
import {
  LIST_MAX,
  NOW_SHOWN,
  type TodayItem,
  blocksAgent,
  dayTime,
  pairKey,
  pickPlace,
  pickSentence,
  shortDay,
  sinceList,
  weekColumns,
  weekPlace,
  whenText,
} from './today';
import type { useTodayData } from './useTodayData';

type TodayData = ReturnType<typeof useTodayData>;

function ItemRow({ item, nav, waitingList = false }: { item: TodayItem; nav: TodayNav; waitingList?: boolean }) {
  const { t } = useI18n();
  const when = whenText(item);
  const open = () => openItem(nav, item, waitingList);
  return (
    <div className="today-row-main" role="button" tabIndex={0} onClick={open} onKeyDown={onActivateKey(open)}>
      <TodayIcon kind={item.kind} />
      <span className="today-title">{item.title}</span>
      <span className="muted small">
        {item.project}
        {item.meta ? ` · ${item.meta}` : ''}
      </span>
      {blocksAgent(item) ? <Pill tone="warn">{t('today.blocks')}</Pill> : null}
      {when ? <span className={item.overdue ? 'today-when warn' : 'today-when muted small'}>{when}</span> : null}
    </div>
  );
}

function PickLine({
  data,
  overview,
  nav,
  extra = '',
}: {
  data: TodayData;
  overview: DayOverview;
  nav: TodayNav;
  extra?: string;
}) {
  const { t } = useI18n();
  const [hidden, setHidden] = useState(() => readStorage(StorageKeys.todayPickHidden));
  const { pick, ordered } = data;
  const item = pick ? ordered.find((entry) => entry.key === pick.key) : undefined;
  if (!pick || !item) return null;
  if (hidden === overview.today) {
    return (
      <div className={`today-pick ${extra}`}>
        <span className="muted">{t('today.pickHidden')}</span>{' '}
        <Button
          variant="link"

          onClick={() => {
            removeStorage(StorageKeys.todayPickHidden);
            setHidden(null);
          }}
        >
          {t('today.show')}
        </Button>
      </div>
    );
  }
  const title = pick.reason
    ? t('today.pickTitleReason', { reason: t(`pickReason.${pick.reason}`) })
    : t('today.pickTitle');
  return (
    <div className={`today-pick ${extra}`}>
      <Button variant="link" title={title} onClick={() => openItem(nav, item)}>
        <b>{t('today.pick')}</b> {pickSentence(item)}
      </Button>{' '}
      <Button
        variant="link"
        className="muted small"
        onClick={() => {
          writeStorage(StorageKeys.todayPickHidden, overview.today);
          setHidden(overview.today);
        }}
      >
        {t('today.hideToday')}
      </Button>
    </div>
  );
}

export function NowSection({
  data,
  overview,
  inboxCount,
  waitingBelow,
  nav,
}: {
  data: TodayData;
  overview: DayOverview;
  inboxCount: number;
  waitingBelow: number;
  nav: TodayNav;
}) {
  const { t } = useI18n();
  const [all, setAll] = useState(false);
  const { ordered, split, toggleSplit } = data;
  const shown = all ? ordered : ordered.slice(0, NOW_SHOWN);
  const place = pickPlace(data.pick, shown, ordered);
  // With the manager section shown, the requests to the user wait there,
  // right below, and Now must not call the day quiet above them.
  const quietText = () =>
    waitingBelow > 0
      ? t('today.quietBelow', { count: waitingBelow })
      : inboxCount > 0
        ? t('today.quietInbox')
        : t('today.quiet');
  const splitOf = (agent: TodayItem) => [...split].find((key) => key.endsWith(`|${agent.key}`));
  return (
    <section className="today-now card">
      <div className="ib-sec-head">
        <h3>{t('today.now')}</h3>
        <span className="muted small">
          {inboxCount > 0 ? (
            <>
              {t('today.inInbox', { count: inboxCount })}{' '}
              <Button variant="link" onClick={nav.openInbox}>
                {t('today.review')}
              </Button>
            </>
          ) : (
            t('today.inboxEmpty')
          )}
        </span>
      </div>
      {ordered.length === 0 ? <p className="muted">{quietText()}</p> : null}
      {shown.map((item) => (
        <div key={item.key} className="today-row" data-key={item.key}>
          <ItemRow item={item} nav={nav} />
          {item.linked ? (
            <div className="today-sub muted small">
              {t('today.linked')}{' '}
              <Button
                variant="link"

                onClick={() => toggleSplit(pairKey(item, item.linked as TodayItem), true)}
              >
                {t('today.split')}
              </Button>
            </div>
          ) : null}
          {item.kind === 'agent' && splitOf(item) ? (
            <div className="today-sub muted small">
              {t('today.splitDone')}{' '}
              <Button variant="link" onClick={() => toggleSplit(splitOf(item) as string, false)}>
                {t('today.join')}
              </Button>
            </div>
          ) : null}
          {place?.at === 'row' && place.key === item.key ? (
            <PickLine data={data} overview={overview} nav={nav} />
          ) : null}
        </div>
      ))}
      {place?.at === 'after' ? <PickLine data={data} overview={overview} nav={nav} extra="today-pick-after" /> : null}
      {ordered.length > shown.length ? (
        <Button variant="link" className="small" onClick={() => setAll(true)}>
          {t('today.more', { count: ordered.length - shown.length })}
        </Button>
      ) : all && ordered.length > NOW_SHOWN ? (
        <Button variant="link" className="small" onClick={() => setAll(false)}>
          {t('today.less')}
        </Button>
      ) : null}
    </section>
  );
}

export function WeekSection({ overview, nav }: { overview: DayOverview; nav: TodayNav }) {
  const { t } = useI18n();
  const columns = weekColumns(overview.today);
  const week = [...((overview.week ?? []) as TodayItem[])].sort((a, b) => (a.day_offset ?? 0) - (b.day_offset ?? 0));
  const beyond = overview.beyond as TodayItem | null;
  return (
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
          const style = tail
            ? { gridColumn: `1 / ${column + 2}`, gridRow: index + 2 }
            : { gridColumn: `${column + 1} / 8`, gridRow: index + 2 };
          return (
            <Button
              variant="plain"
              key={item.key}
              style={style}
              className={`tw-mark${tail ? ' tail' : ''}${item.overdue ? ' warn' : ''}`}
              title={[shortDay(item.date ?? overview.today), item.title, item.project].filter(Boolean).join(' · ')}
              onClick={() => openItem(nav, item)}
            >
              {tail ? (
                <>
                  <span className="tw-label">{item.title}</span>
                  <span className="tw-dot" />
                </>
              ) : (
                <>
                  <span className="tw-dot" />
                  <span className="tw-label">{item.title}</span>
                </>
              )}
            </Button>
          );
        })}
      </div>
      {beyond ? (
        <Button
          variant="link"
          className="small"
          title={t('today.beyondTitle', { title: beyond.title, project: beyond.project })}
          onClick={() => openItem(nav, beyond)}
        >
          {shortDay(beyond.date)} · {beyond.title}
        </Button>
      ) : null}
      {week.length === 0 && !beyond ? <p className="muted small">{t('today.noDeadlines')}</p> : null}
    </section>
  );
}

export function BackgroundSection({
  data,
  overview,
  knowledge,
  nav,
}: {
  data: TodayData;
  overview: DayOverview;
  knowledge: { path: string; name: string }[];
  nav: TodayNav;
}) {
  const { t } = useI18n();
  const { decisions, background } = data;
  const nowKeys = new Set(data.ordered.map((item) => item.key));
  const sinceItems = sinceList((overview.since ?? []) as TodayItem[], decisions.answered as TodayItem[], nowKeys);
  const waiting = [...((overview.waiting_on ?? []) as TodayItem[]), ...(decisions.waiting as TodayItem[])].slice(
    0,
    LIST_MAX,
  );
  const chips = <BackToWork knowledge={knowledge} nav={nav} />;
  const hasChips = backToWorkShown(knowledge);
  if (waiting.length === 0 && sinceItems.length === 0 && overview.shareable_facts === 0 && !hasChips) return null;
  return (
    <section className="today-bg card">
      <h3>{t('today.background')}</h3>
      {waiting.length > 0 ? (
        <>
          <h4>{t('today.waitingOn')}</h4>
          {waiting.map((item) => (
            <div
              key={item.key}
              className="today-row"
              role="button"
              tabIndex={0}
              onClick={() => openItem(nav, item, true)}
              onKeyDown={onActivateKey(() => openItem(nav, item, true))}
            >
              <TodayIcon kind={item.kind} /> {item.title}{' '}
              <span className="muted small">
                {item.project}
                {item.date ? ` · ${t('today.since', { date: shortDay(item.date) })}` : ''}
              </span>
            </div>
          ))}
        </>
      ) : null}
      {sinceItems.length > 0 || overview.shareable_facts > 0 ? <h4>{t('today.sinceLast')}</h4> : null}
      {sinceItems.map((item) => (
        <div
          key={item.key}
          className="today-row"
          role="button"
          tabIndex={0}
          onClick={() => openItem(nav, item)}
          onKeyDown={onActivateKey(() => openItem(nav, item))}
        >
          <TodayIcon kind={item.kind} /> {item.title}{' '}
          <span className="muted small">
            {item.project}
            {item.meta ? ` · ${item.meta}` : ''}
            {item.ts ? ` · ${dayTime(item.ts * 1000)}` : ''}
          </span>
        </div>
      ))}
      {overview.shareable_facts > 0 ? (
        <div
          className="today-row"
          role="button"
          tabIndex={0}
          onClick={nav.openFacts}
          onKeyDown={onActivateKey(nav.openFacts)}
        >
          <TodayIcon kind="fact" /> {t('today.facts', { count: overview.shareable_facts })}{' '}
          <span className="muted small">
            {overview.shareable_projects.join(', ')} ·{' '}
            {background?.status.last_digest_secs
              ? t('today.factsDigest', { when: relativeTime(background.status.last_digest_secs) })
              : t('today.factsNothing')}
          </span>
        </div>
      ) : null}
      {hasChips ? chips : null}
    </section>
  );
}

interface LastAgent {
  cwd?: string;
  label?: string;
  tool?: string;
}

const lastAgentOf = () => readStorageJson(StorageKeys.lastAgent) as LastAgent | undefined;

function backToWorkShown(knowledge: { path: string; name: string }[]): boolean {
  return !!lastAgentOf()?.cwd || !!readStorage(StorageKeys.lastFile) || !!knowledge[0];
}

// The ways back to the last agent session, the last file and a source.
function BackToWork({ knowledge, nav }: { knowledge: { path: string; name: string }[]; nav: TodayNav }) {
  const { t } = useI18n();
  const lastAgent = lastAgentOf();
  const lastFile = readStorage(StorageKeys.lastFile);
  const source = knowledge[0];
  return (
    <div className="today-chips">
      <span className="muted small">{t('today.backToWork')}</span>
      {lastAgent?.cwd ? (
        <Button
          size="sm"
          title={t('today.sessionHint')}
          onClick={() => nav.openAgent(lastAgent.cwd as string, lastAgent.label)}
        >
          {t('today.session')}
          {lastAgent.tool === 'codex' ? ' Codex' : lastAgent.tool === 'claude' ? ' Claude' : ''}
          {lastAgent.label ? ` · ${lastAgent.label}` : ''}
        </Button>
      ) : null}
      {lastFile ? (
        <Button size="sm" title={t('today.fileHint')} onClick={() => nav.openFile(lastFile)}>
          {lastFile.split('/').at(-1)}
        </Button>
      ) : null}
      {source ? (
        <Button size="sm" title={t('today.sourceHint')} onClick={() => nav.openKnowledge(source.path, source.name)}>
          {t('today.source', { name: source.name })}
        </Button>
      ) : null}
    </div>
  );
}

// The Me ring counts the facts kept on this computer; the facts still
// waiting for a decision are named beside it, so the ring's count does not
// read as contradicting the background section's.
export function FirstSteps({
  circles,
  waiting,
  signedIn,
  nav,
}: {
  circles: ShareableFacts;
  waiting: number;
  signedIn: boolean;
  nav: TodayNav;
}) {
  const { t } = useI18n();
  const arrow = (
    <span className="ring-arrow" aria-hidden="true">
      <ArrowRight size={16} />
    </span>
  );
  return (
    <section className="today-steps card">
      <h3>{t('today.firstSteps')}</h3>
      <div className="rings">
        <div className="ring on">
          <b>{t('today.me')}</b>
          <span>{t('today.factsCount', { count: circles.private_facts })}</span>
          <span className="muted small">{t('today.meDesc', { projects: circles.projects })}</span>
          {waiting > 0 ? (
            <Button variant="link" className="small" onClick={nav.openFacts}>
              {t('today.meWaiting', { count: waiting })}
            </Button>
          ) : null}
        </div>
        {arrow}
        {circles.shared_projects > 0 ? (
          <div className="ring on">
            <b>{t('today.us')}</b>
            <span>{t('today.factsCount', { count: circles.team_facts })}</span>
            <span className="muted small">{t('today.usDesc', { shared_projects: circles.shared_projects })}</span>
          </div>
        ) : (
          <div className="ring off">
            <b>{t('today.usOne')}</b>
            <span>—</span>
            <span className="muted small">{t('today.usOff')}</span>
            {!signedIn ? (
              <Button variant="link" className="small" onClick={nav.openSettings}>
                {t('today.freeAccount')}
              </Button>
            ) : null}
          </div>
        )}
        {arrow}
        <div className="ring off">
          <b>{t('today.org')}</b>
          <span>—</span>
          <span className="muted small">{t('today.orgDesc')}</span>
        </div>
      </div>
      <p className="muted small">{t('today.privacy')}</p>
    </section>
  );
}

const LINT_CODES = [
  'missing_status',
  'invalid_file_status',
  'stale_file',
  'missing_project_status',
  'invalid_project_status',
];
const lintLabel = (code: string, t: (key: string) => string) => (LINT_CODES.includes(code) ? t(`lint.${code}`) : code);
// The back end words its findings in Polish, whatever the page's language:
// the catalogue's label names a known finding, and of the message only the
// value it quotes (an unknown status) is shown; an unknown code keeps its
// message.
const lintDetail = (entry: { code: string; message: string }) => {
  if (!LINT_CODES.includes(entry.code)) return ` — ${entry.message.replace(/`/g, '')}`;
  const quoted = entry.code.startsWith('invalid') ? /`([^`]+)`/.exec(entry.message)?.[1] : undefined;
  return quoted ? `: ${quoted}` : '';
};

export function LintSection({
  lint,
  error,
  onRetry,
  nav,
}: {
  lint: { path: string; code: string; message: string }[];
  // Why the files could not be checked (null: they were).
  error?: unknown;
  onRetry?: () => void;
  nav: TodayNav;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  if (error)
    return (
      <section className="today-lint">
        <LoadFailed inline title={t('today.lintFailed')} error={error} onRetry={() => onRetry?.()} />
      </section>
    );
  if (lint.length === 0) return null;
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <section className="today-lint">
      <Button variant="link" aria-expanded={open} onClick={() => setOpen((shown) => !shown)}>
        <Chevron size={14} aria-hidden="true" /> {t('today.lint', { count: lint.length })}
      </Button>
      {open
        ? lint.map((entry, index) => (
            <div
              key={`${entry.path}:${index}`}
              className="today-row small"
              role="button"
              tabIndex={0}
              onClick={() => nav.openFile(entry.path)}
              onKeyDown={onActivateKey(() => nav.openFile(entry.path))}
            >
              {lintLabel(entry.code, t)}
              {lintDetail(entry)} <span className="muted">{entry.path.split('/').at(-1)}</span>
            </div>
          ))
        : null}
    </section>
  );
}
