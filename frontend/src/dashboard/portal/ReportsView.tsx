// The project reports page of a team manager: the portfolio of the projects
// shared with the manager's groups, the requests waiting for the manager and
// the report of the focused project as its PM sent it.

import { PenLine } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { Button, Icon, LoadFailed, onActivateKey, Pill } from '../../shared/controls';
import { formatList, useI18n } from '../../shared/core';
import { useLoad } from '../../shared/loading';
import { DecisionRow } from './DecisionRow';
import { ReportCard, type Milestone, type Snapshot } from './ReportCard';
import { type ManagerOverview, type OverviewProject, loadManagerOverview } from './manager_overview';
import { canUndoNow, headline, shortDate, statusLabel, statusPill, weekLabel, zoneStamp } from './portal';

const DAY_MS = 86_400_000;

export function isManager(overview: ManagerOverview | null): boolean {
  return !!overview && Array.isArray(overview.groups) && overview.groups.length > 0;
}

function sentMs(project: OverviewProject): number | null {
  const sent = project.assessment?.last?.sentAt;
  const ms = sent ? Date.parse(sent) : NaN;
  return Number.isNaN(ms) ? null : ms;
}

// "4 projects · 2 on track · 1 at risk …", the zero counts left out. Each
// project is counted once: by its last assessment when that is recent (or
// this week is paused), as not assessed for over a week when it is older,
// and as without assessment when it has none.
export function portfolioLine(
  overview: ManagerOverview,
  t: (key: string, args?: Record<string, unknown>) => string,
  now: number = Date.now(),
): string {
  const projects = overview.projects ?? [];
  const counts = { on_track: 0, at_risk: 0, blocked: 0, none: 0, stale: 0 };
  for (const project of projects) counts[portfolioClass(project, now)] += 1;
  const parts = [t('manager.projects', { count: projects.length })];
  const add = (n: number, key: string) => {
    if (n > 0) parts.push(t(key, { n, count: n }));
  };
  add(counts.on_track, 'manager.onTrack');
  add(counts.at_risk, 'manager.risk');
  add(counts.blocked, 'manager.blocked');
  add(counts.stale, 'manager.stale');
  add(counts.none, 'manager.noAssessment');
  return parts.join(' · ');
}

type PortfolioClass = 'on_track' | 'at_risk' | 'blocked' | 'none' | 'stale';

function portfolioClass(project: OverviewProject, now: number): PortfolioClass {
  const status = project.assessment?.last?.status;
  if (status !== 'on_track' && status !== 'at_risk' && status !== 'blocked') return 'none';
  const sent = sentMs(project);
  if (sent !== null && now - sent > 7 * DAY_MS && project.assessment?.thisWeek !== 'paused') return 'stale';
  return status;
}

export function teamsPhrase(names: string[], t: (key: string, args?: Record<string, unknown>) => string): string {
  return t('manager.teams', { count: Math.max(1, names.length), names: formatList(names) }).trim();
}

function nextMilestone(snapshot: Snapshot | null | undefined): Milestone | null {
  const list = snapshot?.solo ? snapshot.milestones : snapshot?.data?.milestones;
  return [...(list ?? [])].filter((m) => m.state !== 'reached').sort((a, b) => a.date.localeCompare(b.date))[0] ?? null;
}

export interface ReportsViewProps {
  refreshToken: number;
  focus?: string;
  onOpenProject: (cloudId: number, name: string) => void;
}

export function ReportsView({ refreshToken, focus: routeFocus, onOpenProject }: ReportsViewProps) {
  const { t } = useI18n();
  const [focus, setFocus] = useState<string | undefined>(routeFocus);
  const table = useRef<HTMLTableElement>(null);
  // The page always asks the portal; its answer (and the window event after
  // it) brings the shell's navigation and Today up to date as well.
  const read = useLoad<ManagerOverview | null>(() => loadManagerOverview(true, true), 'reports', refreshToken);
  const overview = read.value;
  const load = read.reload;
  useEffect(() => setFocus(routeFocus), [routeFocus]);
  useEffect(() => {
    if (focus)
      table.current
        ?.querySelector(`#rp-${CSS.escape(focus)}`)
        ?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  }, [focus, overview]);

  if (read.state === 'loading') return <div className="muted">{t('managerView.loading')}</div>;
  if (read.state === 'failed') {
    return (
      <div className="reports-view">
        <h1>{t('managerView.reports')}</h1>
        <LoadFailed title={t('managerView.loadFailed')} error={read.error} onRetry={read.retry} />
      </div>
    );
  }
  if (!overview || !isManager(overview)) {
    return (
      <div className="reports-view">
        <h1>{t('managerView.reports')}</h1>
        <p className="muted">{t('managerView.notManager')}</p>
      </div>
    );
  }
  const teams = teamsPhrase(
    (overview.groups ?? []).map((group) => group.name),
    t,
  );
  const waiting = (overview.requestsToMe ?? []).filter((r) => r.status === 'open' || canUndoNow(r));
  const projects = overview.projects ?? [];
  const focused = projects.find((project) => String(project.id) === focus);
  return (
    <div className="reports-view">
      <div className="ib-head">
        <div>
          <h1>{t('manager.teamsHeading', { teams }).trim()}</h1>
          <p className="muted">{t('managerView.subtitle', { week: weekLabel(overview.week) })}</p>
          <p className="rp-portfolio">{portfolioLine(overview, t)}</p>
        </div>
      </div>
      {waiting.length > 0 ? (
        <section className="ib-sec">
          <div className="ib-sec-head">
            <h3>{t('managerView.waitingHead')}</h3>
            <span className="muted small">{t('managerView.waitingNote')}</span>
          </div>
          <div className="card">
            {waiting.map((r) => (
              <DecisionRow
                key={r.id}
                request={r}
                onChanged={load}
                lead={r.id === waiting.find((w) => w.status === 'open')?.id}
              />
            ))}
          </div>
        </section>
      ) : null}
      <section className="ib-sec">
        <div className="ib-sec-head">
          <h3>{t('managerView.projectsHead')}</h3>
          <span className="muted small">{t('managerView.projectsNote')}</span>
        </div>
        {projects.length === 0 ? (
          <div className="muted">{t('managerView.noProjects')}</div>
        ) : (
          <table className="rp-table" ref={table}>
            <thead>
              <tr>
                <th>{t('managerView.colProject')}</th>
                <th>{t('reportView.pmAssessment')}</th>
                <th>{t('report.milestone.default')}</th>
                <th>{t('managerView.colFiles')}</th>
              </tr>
            </thead>
            <tbody>
              {projects.map((project) => {
                const last = project.assessment?.last;
                const sent = sentMs(project);
                const old = sent !== null && Date.now() - sent > 7 * DAY_MS;
                const milestone = nextMilestone(project.snapshot);
                const tasks = project.snapshot?.data?.tasks;
                return (
                  <tr key={project.id} id={`rp-${project.id}`} className={String(project.id) === focus ? 'on' : ''}>
                    <td>
                      <Button
                        variant="link"

                        onClick={() => setFocus(String(project.id) === focus ? undefined : String(project.id))}
                      >
                        {project.name}
                      </Button>
                      <div className="muted small">{project.pm?.name ?? t('managerView.noPm')}</div>
                    </td>
                    <td>
                      {last ? (
                        <>
                          <span className={statusPill(last.status)}>{statusLabel(last.status)}</span>{' '}
                          <span className="muted small">
                            {old ? t('manager.cellOld', { day: shortDate(last.sentAt) }) : shortDate(last.sentAt)}
                          </span>
                        </>
                      ) : (
                        <>
                          <Pill>{t('report.status.none')}</Pill>
                          {project.assessment?.thisWeek === 'paused' ? (
                            <span className="muted small"> {t('manager.cellPaused')}</span>
                          ) : null}
                        </>
                      )}
                    </td>
                    <td>
                      {milestone
                        ? `${milestone.label?.trim() || t('report.milestone.default')} · ${shortDate(milestone.date)}`
                        : '—'}
                    </td>
                    <td>
                      {!project.snapshot
                        ? t('managerView.noSnapshot')
                        : project.snapshot.solo
                          ? t('report.solo', {
                              week: weekLabel(overview.week),
                              changed: t('report.changed.unknown'),
                            })
                          : tasks
                            ? t('report.tasks.short', { done: tasks.done, total: tasks.total })
                            : t('report.tasks.shortNone')}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </section>
      <p className="muted small">{t('managerView.soloFoot')}</p>
      {focused ? (
        <ReportCard
          report={{
            name: focused.name,
            week: overview.week,
            deadline: overview.deadline,
            state: focused.assessment?.thisWeek,
            hasPm: !!focused.pm,
            last: focused.assessment?.last,
            history: focused.assessment?.history,
            snapshot: focused.snapshot,
          }}
          action={
            <Button
              variant="link"

              title={t('managerView.openProjectTitle')}
              onClick={() => onOpenProject(focused.id, focused.name)}
            >
              {t('managerView.openProject')}
            </Button>
          }
        />
      ) : null}
      <p className="muted small">{t('managerView.privacyFoot')}</p>
    </div>
  );
}

// The manager's section on Today: requests waiting for the manager and the
// assessments that arrived this week.
export function ManagerToday({
  overview,
  onOpenReports,
}: {
  overview: ManagerOverview;
  onOpenReports: (focus?: string) => void;
}) {
  const { t } = useI18n();
  const waiting = (overview.requestsToMe ?? []).filter((r) => r.status === 'open');
  const week = (overview.projects ?? [])
    .filter((p) => p.assessment?.thisWeek !== 'awaiting')
    .map((p) => ({ p, paused: p.assessment?.thisWeek === 'paused', sent: sentMs(p) ?? 0 }))
    .sort((a, b) => Number(a.paused) - Number(b.paused) || b.sent - a.sent);
  const teams = teamsPhrase(
    (overview.groups ?? []).map((group) => group.name),
    t,
  );
  const requests = t('manager.requests', { count: waiting.length });
  return (
    <section className="card today-manager">
      <div className="ib-sec-head">
        <h3>{waiting.length > 0 ? t('managerView.todayWaiting', { requests }) : t('managerView.reports')}</h3>
        <span className="muted small">
          {teams} · {weekLabel(overview.week)}
        </span>
      </div>
      {waiting.map((r) => (
        <div
          key={`req:${r.id}`}
          className="today-row"
          role="button"
          tabIndex={0}
          onClick={() => onOpenReports(String(r.project?.id ?? ''))}
          onKeyDown={onActivateKey(() => onOpenReports(String(r.project?.id ?? '')))}
        >
          <span className="today-icon">
            <Icon icon={PenLine} size="sm" />
          </span>
          {headline(r)} <span className="muted small">{r.project?.name ?? ''}</span>
        </div>
      ))}
      {week.map(({ p, paused }) => (
        <div
          key={`wk:${p.id}`}
          className="today-row"
          role="button"
          tabIndex={0}
          onClick={() => onOpenReports(String(p.id))}
          onKeyDown={onActivateKey(() => onOpenReports(String(p.id)))}
        >
          {paused
            ? t('manager.pausedTitle', { name: p.name, week: weekLabel(overview.week) })
            : t('manager.sentTitle', {
                name: p.name,
                status: statusLabel(p.assessment?.last?.status),
                unchanged: p.assessment?.last?.unchanged ? t('report.historyUnchanged') : '',
              }).trim()}{' '}
          <span className="muted small">
            {paused ? t('manager.pausedMeta') : zoneStamp(p.assessment?.last?.sentAt)}
          </span>
        </div>
      ))}
      {waiting.length === 0 && week.length === 0 ? (
        <div
          className="today-row"
          role="button"
          tabIndex={0}
          onClick={() => onOpenReports()}
          onKeyDown={onActivateKey(() => onOpenReports())}
        >
          {t('managerView.noneYet')}{' '}
          <span className="muted small">{t('pmReport.metaDue', { stamp: zoneStamp(overview.deadline) })}</span>
        </div>
      ) : null}
    </section>
  );
}
