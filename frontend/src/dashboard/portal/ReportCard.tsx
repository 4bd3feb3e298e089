// The report card: one project's weekly report the way its recipients see
// it. The manager's reports page shows it for the focused project and the
// PM's section shows it in the seen-as dialog.

import type { ReactNode } from 'react';

import { useI18n } from '../../shared/core';
import { shortDate, statusLabel, statusPill, weekLabel, zoneStamp } from './portal';

export interface Assessment {
  week?: string;
  status?: string | null;
  sentAt?: string | null;
  reason?: string | null;
  unchanged?: boolean;
  author?: { name?: string } | null;
}
export interface Milestone {
  date: string;
  label?: string;
  state: string;
}
export interface SnapshotData {
  tasks?: {
    todo: number;
    doing: number;
    review: number;
    done: number;
    other: number;
    overdue: number;
    openNoDue: number;
    total: number;
  } | null;
  milestones?: Milestone[];
  deliverables?: { path: string; status?: string | null }[];
  discrepancies?: { confirmed?: number };
  goal?: string | null;
}
export interface Snapshot {
  observedAt?: string;
  complete?: boolean;
  solo?: boolean;
  changedThisWeek?: boolean | null;
  milestones?: Milestone[];
  goal?: string | null;
  data?: SnapshotData;
  filesChanged?: number | null;
}

export interface ReportCardData {
  name: string;
  week?: string;
  deadline?: string | null;
  // This week's state as the recipient knows it: "awaiting", "sent" or "paused".
  state?: string;
  hasPm: boolean;
  last?: Assessment | null;
  history?: Assessment[];
  snapshot?: Snapshot | null;
}

export function snapshotGoal(snapshot: Snapshot | null | undefined): string | null {
  const goal = snapshot?.solo ? snapshot.goal : snapshot?.data?.goal;
  return goal && goal.trim() !== '' ? goal.trim() : null;
}

export function historyLine(history: readonly Assessment[], historyUnchanged: string): string {
  return history
    .map(
      (entry) =>
        `${weekLabel(entry.week)} ${statusLabel(entry.status)}${entry.unchanged ? ` ${historyUnchanged}` : ''}`,
    )
    .join(' · ');
}

export function ReportCard({ report, action }: { report: ReportCardData; action?: ReactNode }) {
  const { t } = useI18n();
  const { last, snapshot } = report;
  const history = report.history ?? [];
  const goal = snapshotGoal(snapshot);
  return (
    <div className="card rp-card">
      <div className="ib-sec-head">
        <h3>{report.name}</h3>
        <span className="muted small">
          {t('reportView.weekly', { week: weekLabel(report.week) })}
          {action ? (
            <>
              {' · '}
              {action}
            </>
          ) : null}
        </span>
      </div>
      <h4>{t('reportView.pmAssessment')}</h4>
      {last ? (
        <>
          <div>
            <span className={statusPill(last.status)}>{statusLabel(last.status)}</span>{' '}
            <span className="muted small">
              {[last.author?.name, zoneStamp(last.sentAt), weekLabel(last.week)].filter(Boolean).join(' · ')}
              {last.unchanged ? ` ${t('reportView.unchanged')}` : ''}
            </span>
          </div>
          {last.reason ? <p>{last.reason}</p> : null}
        </>
      ) : (
        <p className="muted">{report.hasPm ? t('reportView.noneYet') : t('reportView.noPm')}</p>
      )}
      {report.state === 'paused' ? (
        <p className="muted small">
          {last ? t('report.manager.pausedLast', { day: shortDate(last.sentAt) }) : t('report.manager.paused')}
        </p>
      ) : null}
      {report.state === 'awaiting' ? (
        <p className="muted small">
          {last ? t('report.manager.awaitingLast', { day: shortDate(last.sentAt) }) : t('report.manager.awaiting')}{' '}
          {t('report.manager.deadline', { stamp: zoneStamp(report.deadline) })}
        </p>
      ) : null}
      {goal ? (
        <div className="rp-goal">
          <b>{t('reportView.goal')}</b> <span className="muted small">· _project.md</span>
          <p className="small">{goal}</p>
        </div>
      ) : null}
      {snapshot ? (
        <SnapshotBlock snapshot={snapshot} week={report.week} />
      ) : (
        <p className="muted">{t('pmReport.noSnapshot')}</p>
      )}
      {history.length > 0 ? (
        <>
          <h4>{t('reportView.history')}</h4>
          <p className="small">{historyLine(history, t('report.historyUnchanged'))}</p>
        </>
      ) : null}
    </div>
  );
}

function SnapshotBlock({ snapshot, week }: { snapshot: Snapshot; week?: string }) {
  const { t } = useI18n();
  const changed = snapshot.changedThisWeek === true ? 'yes' : snapshot.changedThisWeek === false ? 'no' : 'unknown';
  return (
    <div className="rp-snapshot">
      <h4>
        {t('pmReport.snapshot')}{' '}
        <span className="muted small">
          {t('report.snapshotStamp', { stamp: zoneStamp(snapshot.observedAt) })}
          {snapshot.complete === false ? ` ${t('report.snapshotIncomplete')}` : ''}
        </span>
      </h4>
      {snapshot.solo ? (
        <div className="rp-data">
          <div>
            <b>{t('reportView.fileChanges')}</b>
            <div className="small">
              {t('report.solo', { week: weekLabel(week), changed: t(`report.changed.${changed}`) })}
            </div>
          </div>
          <Milestones list={snapshot.milestones ?? []} />
        </div>
      ) : (
        <>
          <DataBlock snapshot={snapshot} />
          {snapshot.filesChanged !== null && snapshot.filesChanged !== undefined ? (
            <p className="muted small">{t('report.filesChanged', { count: snapshot.filesChanged })}</p>
          ) : null}
        </>
      )}
    </div>
  );
}

const MILESTONE_PILL: Record<string, string> = { planned: 'pill', reached: 'pill pill-ok', overdue: 'pill pill-warn' };
const DELIVERABLES = ['draft', 'review', 'done', 'stale'];

export function DataBlock({ snapshot }: { snapshot: Snapshot }) {
  const { t } = useI18n();
  const data = snapshot.data ?? {};
  const tasks = data.tasks;
  const milestones = snapshot.solo ? (snapshot.milestones ?? []) : (data.milestones ?? []);
  return (
    <div className="rp-data">
      <div>
        <b>{t('reportView.tasks')}</b> <span className="muted small">· TASKS.md</span>
        <div className="small">
          {tasks
            ? `${t('report.tasks.line', {
                todo: tasks.todo,
                doing: tasks.doing,
                review: tasks.review,
                done: tasks.done,
              })}${tasks.other > 0 ? ` ${t('report.tasks.other', { n: tasks.other })}` : ''}`
            : t('report.tasks.unreadable')}
        </div>
        {tasks ? (
          <div className="small muted">
            {t('report.tasks.overdue', { n: tasks.overdue })}
            {tasks.openNoDue > 0 ? ` ${t('report.tasks.noDue', { n: tasks.openNoDue })}` : ''}
          </div>
        ) : null}
      </div>
      <Milestones list={milestones} />
      <div>
        <b>{t('reportView.deliverables')}</b>
        {(data.deliverables ?? []).length === 0 ? (
          <div className="small muted">{t('reportView.noDeliverables')}</div>
        ) : (
          (data.deliverables ?? []).map((d) => (
            <div key={d.path} className="small">
              {d.path} ·{' '}
              {!d.status
                ? t('report.deliverable.none')
                : DELIVERABLES.includes(d.status)
                  ? t(`report.deliverable.${d.status}`)
                  : d.status}
            </div>
          ))
        )}
      </div>
      <div>
        <b>{t('reportView.discrepancies')}</b>
        <div className="small">{t('report.discrepancies', { count: data.discrepancies?.confirmed ?? 0 })}</div>
      </div>
    </div>
  );
}

function Milestones({ list }: { list: readonly Milestone[] }) {
  const { t } = useI18n();
  return (
    <div>
      <b>{t('reportView.milestones')}</b> <span className="muted small">· _project.md</span>
      {list.length === 0 ? (
        <div className="small muted">{t('reportView.noMilestones')}</div>
      ) : (
        list.map((m) => (
          <div key={`${m.date}:${m.label ?? ''}`} className="small">
            {shortDate(m.date)} {m.label?.trim() || t('report.milestone.default')}{' '}
            <span className={MILESTONE_PILL[m.state] ?? 'pill'}>{t(`report.milestone.${m.state}`)}</span>
          </div>
        ))
      )}
    </div>
  );
}
