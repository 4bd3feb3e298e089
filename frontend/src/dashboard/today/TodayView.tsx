// The dashboard's start page: what waits for the user now, the judgement
// service's pick, the next seven days, what the user waits for and what
// changed since the last visit, ways back to work, first steps and file
// hygiene. The state and calls are useTodayData's; the sections are in
// TodaySections.tsx.

import type { ReactNode } from 'react';

import { useI18n } from '../../shared/core';
import { curationLine } from './background';
import { KwelNotice } from './KwelNotice';
import { BackgroundSection, FirstSteps, LintSection, NowSection, WeekSection } from './TodaySections';
import type { TodayNav } from './nav';
import { type TodayItem, WINDOW_MS, dayTime, heading } from './today';
import { useTodayData } from './useTodayData';
import { Button, LoadFailed } from '../../shared/controls';

export interface TodayViewProps {
  root: string;
  refreshToken: number;
  inboxCount: number;
  identity: { teams?: unknown[] } | null;
  knowledge: { path: string; name: string }[];
  lint: { path: string; code: string; message: string }[];
  // Why the workspace's files could not be checked (null: they were).
  lintError?: unknown;
  onRetryLint?: () => void;
  agentAsks: TodayItem[];
  folders: { cloud_id?: number | null; path: string; isProject?: boolean }[];
  manager?: ReactNode;
  // The open requests to the user that the manager section shows.
  managerWaiting?: number;
  nav: TodayNav;
}

export function TodayView(props: TodayViewProps) {
  const { t } = useI18n();
  const { nav } = props;
  const data = useTodayData({
    root: props.root,
    refreshToken: props.refreshToken,
    agentAsks: props.agentAsks,
    folders: props.folders,
    manager: !!props.manager,
  });
  const { overview, since, background } = data;

  if (data.day.state === 'failed')
    return (
      <div className="today">
        <LoadFailed title={t('today.failed')} error={data.day.error} onRetry={data.day.retry} />
      </div>
    );
  if (!overview) return <div className="muted">{t('common.loading')}</div>;

  const line = background ? curationLine(background) : '';
  const sinceText =
    since > Date.now() - WINDOW_MS + 60_000 ? t('today.sinceVisit', { when: dayTime(since) }) : t('today.since14');
  const member = Array.isArray(props.identity?.teams) && props.identity.teams.length > 0;

  return (
    <div className="today">
      <header className="today-head">
        <h1>{heading(overview.today)}</h1>
        <p className="today-since muted small">
          <span title={t('today.sinceHint')}>{sinceText}</span>
          {line ? (
            <>
              {' '}
              ·{' '}
              <Button variant="link" title={t('today.bgHint')} onClick={nav.openSettings}>
                {line}
              </Button>
            </>
          ) : null}
        </p>
        <KwelNotice status={data.status} onChanged={data.readBackground} />
        {data.backgroundLoad.state === 'failed' ? (
          <LoadFailed
            inline
            title={t('today.backgroundFailed')}
            error={data.backgroundLoad.error}
            onRetry={data.backgroundLoad.retry}
          />
        ) : null}
        {data.statusLoad.state === 'failed' ? (
          <LoadFailed
            inline
            title={t('today.kwelFailed')}
            error={data.statusLoad.error}
            onRetry={data.statusLoad.retry}
          />
        ) : null}
      </header>
      <NowSection
        data={data}
        overview={overview}
        inboxCount={props.inboxCount}
        waitingBelow={props.manager ? (props.managerWaiting ?? 0) : 0}
        nav={nav}
      />
      {props.manager ?? null}
      <WeekSection overview={overview} nav={nav} />
      <BackgroundSection data={data} overview={overview} knowledge={props.knowledge} nav={nav} />
      {!member ? (
        <FirstSteps
          circles={overview.circles}
          waiting={overview.shareable_facts}
          signedIn={!!props.identity}
          nav={nav}
        />
      ) : null}
      <LintSection lint={props.lint} error={props.lintError} onRetry={props.onRetryLint} nav={nav} />
    </div>
  );
}
