// The weekly reports of the projects the user leads as PM: the page-wide
// cache (per identity and team, fresh for 5 minutes, one load at a time)
// and the reminders Today shows from Thursday 12:00 until the assessment is
// sent.

import { getConfig, getIdentity, projectReport, workspaceFolders } from '../../shared/api';
import { StorageKeys, readStorageJson, translate } from '../../shared/core';
import { dayOffset, deadlinePhase, reportWeekOf, zoneDate, zoneStamp } from './portal';

export const PM_REPORTS_EVENT = 'mvl-pm-reports';
const FRESH_MS = 5 * 60_000;

export interface PmReport {
  project?: { name?: string };
  week?: string;
  deadline?: string | null;
  reminderAt?: string | null;
  lead?: { pm?: { userId?: number; name?: string } | null } | null;
  recipients?: unknown[];
  thisWeek?: { week?: string; state?: string; revision?: number } | null;
  can?: { send?: boolean } | null;
  [key: string]: unknown;
}

export interface PmReportEntry {
  cloudId: number;
  path: string;
  report: PmReport;
}

// The identity and team the portal views' caches belong to, or null.
export async function scopeKey(): Promise<{ key: string; userId: number } | null> {
  const identity = await getIdentity().catch(() => null);
  if (!identity) return null;
  const config = await getConfig().catch(() => null);
  const team = config?.selected_team_id ?? identity.team_id ?? '';
  return { key: `${identity.id}:${team}`, userId: identity.id };
}

let cache: { scope: string; at: number; entries: PmReportEntry[] } | null = null;
let running: Promise<PmReportEntry[]> | null = null;

export function loadPmReports(force = false): Promise<PmReportEntry[]> {
  if (running) return running;
  running = (async () => {
    const scope = await scopeKey();
    if (!scope) {
      cache = null;
      return [];
    }
    if (!force && cache && cache.scope === scope.key && Date.now() - cache.at < FRESH_MS) return cache.entries;
    const projects = (await workspaceFolders()).filter((f) => f.isProject && f.cloud_id && f.status !== 'archived');
    const loaded = await Promise.all(
      projects.map((f) =>
        projectReport(f.cloud_id as number).then(
          (report) => ({ cloudId: f.cloud_id as number, path: f.path, report: report as PmReport }),
          () => null,
        ),
      ),
    );
    const entries = loaded.filter((e): e is PmReportEntry => e !== null && e.report?.lead?.pm?.userId === scope.userId);
    cache = { scope: scope.key, at: Date.now(), entries };
    // The views that counted an older list (or none) read this one back
    // from the cache, so every count of the reports agrees.
    queueMicrotask(() => window.dispatchEvent(new Event(PM_REPORTS_EVENT)));
    return entries;
  })().finally(() => {
    running = null;
  });
  return running;
}

// Drops the cache, reloads it in the background and tells every view.
export function invalidatePmReports(): void {
  cache = null;
  void loadPmReports(true)
    .catch(() => [])
    .finally(() => window.dispatchEvent(new Event(PM_REPORTS_EVENT)));
}

const hasRecipients = (report: PmReport) => Array.isArray(report.recipients) && report.recipients.length > 0;

export function awaitsUser(report: PmReport): boolean {
  return report.thisWeek?.state === 'draft' && report.can?.send === true && hasRecipients(report);
}

function draftReady(cloudId: number, week: string): boolean {
  const draft = readStorageJson(StorageKeys.pmDraft(cloudId, week)) as
    { status?: unknown; reason?: unknown } | undefined;
  const reason = typeof draft?.reason === 'string' ? draft.reason.trim() : '';
  return typeof draft?.status === 'string' && draft.status !== '' && reason.length >= 1 && reason.length <= 400;
}

// One "due" item per report with recipients whose assessment is due or
// late; none before this week's Thursday 12:00.
export function reminderItems(entries: readonly PmReportEntry[], now: number = Date.now()) {
  if (now < reportWeekOf(now).reminderAt) return [];
  return entries.flatMap(({ cloudId, path, report }) => {
    if (!hasRecipients(report)) return [];
    const phase = deadlinePhase(report, now);
    if (phase !== 'due' && phase !== 'late') return [];
    const week = report.thisWeek?.week ?? report.week ?? '';
    const late = phase === 'late';
    const meta_msg = late
      ? { key: 'pmReport.metaLate', args: {} }
      : draftReady(cloudId, week)
        ? { key: 'pmReport.metaDraft', args: {} }
        : { key: 'pmReport.metaDue', args: { stamp: zoneStamp(report.deadline) } };
    return [
      {
        key: `pm-report:${cloudId}:${week}`,
        kind: 'due',
        title: translate('pmReport.reminderTitle'),
        project: report.project?.name ?? '',
        project_path: `${path.replace(/\/+$/, '')}/_project.md`,
        target_kind: 'inbox',
        target_path: '',
        date: zoneDate(report.deadline),
        day_offset: dayOffset(report.deadline, now),
        overdue: late,
        meta: translate(meta_msg.key, meta_msg.args),
        meta_msg,
      },
    ];
  });
}

// The time to recompute the reminders at: 1 s after this week's reminder
// moment when it is less than a day away, else null.
export function reminderWake(now: number = Date.now()): number | null {
  const at = reportWeekOf(now).reminderAt;
  return now < at && at - now < 86_400_000 ? at + 1000 - now : null;
}
