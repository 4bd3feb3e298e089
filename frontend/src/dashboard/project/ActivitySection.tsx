// The activity of a project: its events of the day overview, its team's
// decision requests and the files changed last.

import { useMemo } from 'react';

import { type DayItem, type DayOverview, type ProjectView as Detail, dailyOverview } from '../../shared/api';
import { LoadFailed } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { useLoad } from '../../shared/loading';
import { type WordedOverview, localizeDayOverview, relativeTime } from '../../shared/texts';
import { DecisionFeed } from '../portal/DecisionFeed';
import { curatorEvents } from './facts';
import { milestoneDate } from './project';
import type { ProjectFacts } from './useProjectFacts';

const normal = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '');

// The day items of the project (its `_project.md` path), newest first, at
// most 20.
export function projectEvents(items: DayItem[], projectPath: string): DayItem[] {
  const own = normal(projectPath);
  return items
    .filter((item) => normal(item.project_path) === own)
    .sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0))
    .slice(0, 20);
}

// The day items merged with the curator's events, newest first, at most 20.
export function withCuratorEvents(items: DayItem[], curator: DayItem[]): DayItem[] {
  return [...items, ...curator].sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0)).slice(0, 20);
}

function useProjectEvents(projectPath: string, refreshToken: number) {
  return useLoad<DayItem[]>(
    () =>
      dailyOverview(0).then((overview) => {
        const worded = localizeDayOverview(overview as unknown as WordedOverview) as unknown as DayOverview;
        return projectEvents([...worded.since, ...worded.waiting_on], projectPath);
      }),
    projectPath,
    refreshToken,
  );
}

const NO_EVENTS: DayItem[] = [];

export function ActivitySection({
  detail,
  path,
  folder,
  refreshToken,
  decisions,
  facts,
  onOpenFile,
  onOpenInbox,
}: {
  detail: Detail;
  path: string;
  folder: string;
  refreshToken: number;
  decisions: boolean;
  facts: ProjectFacts;
  onOpenFile: (path: string) => void;
  onOpenInbox: () => void;
}) {
  const { t } = useI18n();
  const projectPath = path.endsWith('/_project.md') ? path : `${normal(path)}/_project.md`;
  const eventsLoad = useProjectEvents(projectPath, refreshToken);
  const dayEvents = eventsLoad.value ?? NO_EVENTS;
  const events = useMemo(
    () =>
      typeof facts === 'object' && facts
        ? withCuratorEvents(dayEvents, curatorEvents(facts.facts, folder, Math.floor(Date.now() / 1000)))
        : dayEvents,
    [dayEvents, facts, folder],
  );
  const files = [...detail.files].sort((a, b) => b.mtime - a.mtime).slice(0, 40);
  const cloudId = detail.meta.cloud_id;
  const open = (item: DayItem) => {
    if (item.target_kind === 'file') onOpenFile(item.target_path);
    else if (item.target_kind === 'inbox') onOpenInbox();
  };
  return (
    <div className="pv-activity">
      {cloudId !== null && decisions ? <DecisionFeed cloudId={cloudId} refreshToken={refreshToken} /> : null}
      {eventsLoad.state === 'failed' ? (
        <LoadFailed inline title={t('projectView.eventsFailed')} error={eventsLoad.error} onRetry={eventsLoad.retry} />
      ) : null}
      {events.length > 0 ? (
        <>
          <h3>{t('projectView.events')}</h3>
          <section className="card pv-events">
            {events.map((item) => (
              <div
                key={item.key}
                className="file-row"
                role="button"
                tabIndex={0}
                onClick={() => open(item)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || event.key === ' ') open(item);
                }}
              >
                <span className="file-name">
                  {item.title}
                  {item.meta ? <span className="muted"> · {item.meta}</span> : null}
                </span>
                <span className="muted small">
                  {item.ts ? relativeTime(item.ts) : item.date ? milestoneDate(item.date) : ''}
                </span>
              </div>
            ))}
          </section>
        </>
      ) : null}
      <h3>{t('projectView.changedFiles')}</h3>
      {files.length === 0 ? <p className="muted">{t('projectModals.noActivity')}</p> : null}
      <section className="card">
        {files.map((file) => (
          <div key={file.path} className="file-row" onClick={() => onOpenFile(file.path)}>
            <span className={`status-dot st-${file.status ?? 'none'}`} aria-hidden="true" />
            <span className="file-name">
              {file.name}
              {file.author ? <span className="muted"> · {file.author}</span> : null}
            </span>
            <span className="muted small">{relativeTime(file.mtime)}</span>
          </div>
        ))}
      </section>
    </div>
  );
}
