// The weekly report sections of the projects the user leads as PM: what the
// recipients will see, the assessment form with its stored draft, sending
// with an action id that survives a lost answer, and the state after it.

import { useCallback, useEffect, useRef, useState } from 'react';

import { type AssessmentBody, assessmentAction } from '../../shared/api';
import { Button, Dialog, Pill, Radio, TextArea } from '../../shared/controls';
import {
  StorageKeys,
  readStorage,
  readStorageJson,
  translate,
  useI18n,
  writeStorage,
  writeStorageJson,
} from '../../shared/core';
import { useRowAction } from '../../shared/useRowAction';
import { useWindowEvent } from '../shell/events';
import { usePortalRefresh } from '../shell/refresh';
import { type Assessment, DataBlock, ReportCard, type Snapshot } from './ReportCard';
import { PM_REPORTS_EVENT, type PmReport, type PmReportEntry, awaitsUser, loadPmReports } from './pm_reports';
import {
  PendingAction,
  portalErrorCode,
  portalErrorDetail,
  reportFailureText,
  shortDate,
  statusLabel,
  statusPill,
  weekLabel,
  whoSees,
  zoneStamp,
} from './portal';

type Status = 'on_track' | 'at_risk' | 'blocked';
const STATUSES: Status[] = ['on_track', 'at_risk', 'blocked'];

interface Recipient {
  group?: { id?: number; name?: string };
  recipient?: { userId?: number; name?: string };
  since?: string;
}
interface ThisWeek {
  week: string;
  state: string;
  revision: number;
  status?: string | null;
  unchanged?: boolean;
  undoUntil?: string | null;
}
interface Report extends PmReport {
  recipients?: Recipient[];
  thisWeek?: ThisWeek;
  last?: Assessment | null;
  history?: Assessment[];
  can?: { send?: boolean; same?: boolean; pause?: boolean; undo?: boolean };
  snapshot?: Snapshot | null;
  managerSnapshot?: Snapshot | null;
  openRequests?: { title: string; addressee?: { name?: string }; createdAt?: string }[];
}

export function recipientsSignature(recipients: readonly Recipient[]): string {
  return recipients
    .map((r) => `${r.group?.id ?? ''}:${r.recipient?.userId ?? ''}:${r.since ?? ''}`)
    .sort()
    .join('|');
}

// "Ewa (2 groups: A, B), Marek (1 group: C)".
export function recipientsSummary(recipients: readonly Recipient[]): string {
  const byUser = new Map<string, { name: string; groups: string[] }>();
  for (const r of recipients) {
    const id = String(r.recipient?.userId ?? r.recipient?.name ?? '');
    const entry = byUser.get(id) ?? { name: r.recipient?.name ?? '', groups: [] };
    const group = r.group?.name ?? '';
    if (group && !entry.groups.includes(group)) entry.groups.push(group);
    byUser.set(id, entry);
  }
  return [...byUser.values()]
    .map((e) => translate('lead.recipient', { name: e.name, count: e.groups.length, groups: e.groups.join(', ') }))
    .join(', ');
}

function previousAssessment(report: Report): Assessment | null {
  const week = report.thisWeek?.week ?? report.week;
  if (report.last && report.last.week !== week) return report.last;
  return (report.history ?? []).find((h) => h.week !== week && h.sentAt) ?? null;
}

export function canUndo(thisWeek: ThisWeek | undefined, can: Report['can'], now: number = Date.now()): boolean {
  if (thisWeek?.state === 'paused') return can?.undo === true;
  if (thisWeek?.state === 'sent') {
    return thisWeek.undoUntil ? now < Date.parse(thisWeek.undoUntil) : can?.undo === true;
  }
  return false;
}

const validReason = (reason: string) => reason.trim().length >= 1 && reason.trim().length <= 400;

function readDraft(cloudId: number, week: string): { status: Status | null; reason: string } {
  const draft = readStorageJson(StorageKeys.pmDraft(cloudId, week)) as
    { status?: unknown; reason?: unknown } | undefined;
  return {
    status: STATUSES.includes(draft?.status as Status) ? (draft?.status as Status) : null,
    reason: typeof draft?.reason === 'string' ? draft.reason : '',
  };
}

export function PmReportSections({ refreshToken }: { refreshToken: number }) {
  const [entries, setEntries] = useState<PmReportEntry[]>([]);
  const read = useCallback((force = false) => {
    loadPmReports(force).then(setEntries, () => setEntries([]));
  }, []);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(() => read(), [read, portalToken]);
  useWindowEvent(
    PM_REPORTS_EVENT,
    useCallback(() => read(), [read]),
  );
  const reload = useCallback(() => {
    void loadPmReports(true)
      .then(setEntries, () => setEntries([]))
      .finally(() => window.dispatchEvent(new Event(PM_REPORTS_EVENT)));
  }, []);
  const shown = entries.filter((e) => Array.isArray(e.report.recipients) && e.report.recipients.length > 0);
  const primary = shown.find((e) => awaitsUser(e.report))?.cloudId;
  return (
    <>
      {shown.map((entry) => (
        <PmReportSection
          key={entry.cloudId}
          cloudId={entry.cloudId}
          initial={entry.report as Report}
          primary={entry.cloudId === primary}
          onReload={reload}
        />
      ))}
    </>
  );
}

function PmReportSection({
  cloudId,
  initial,
  primary,
  onReload,
}: {
  cloudId: number;
  initial: Report;
  primary: boolean;
  onReload: () => void;
}) {
  const { t } = useI18n();
  const [report, setReport] = useState<Report>(initial);
  useEffect(() => setReport(initial), [initial]);
  const week = report.thisWeek?.week ?? report.week ?? '';
  const [draft, setDraft] = useState(() => readDraft(cloudId, week));
  const { busy, error, run } = useRowAction(reportFailureText);
  const [seenAs, setSeenAs] = useState(false);
  const pending = useRef(new PendingAction());
  const recipients = report.recipients ?? [];
  const signature = recipientsSignature(recipients);
  const [seen, setSeen] = useState(() => readStorage(StorageKeys.pmRecipients(cloudId)));
  useEffect(() => {
    if (seen === null) {
      writeStorage(StorageKeys.pmRecipients(cloudId), signature);
      setSeen(signature);
    }
  }, [seen, signature, cloudId]);

  const store = (next: { status: Status | null; reason: string }) => {
    setDraft(next);
    writeStorageJson(StorageKeys.pmDraft(cloudId, week), next);
  };

  const { who, count } = whoSees(recipients.map((r) => r.recipient?.name ?? ''));
  const whoOr = who || t('pmReport.recipientFallback');
  const previous = previousAssessment(report);
  const state = report.thisWeek?.state;

  const send = async (action: AssessmentBody['action']) => {
    if (busy || !report.thisWeek) return;
    const body: AssessmentBody = {
      action,
      week: report.thisWeek.week,
      expectedRevision: report.thisWeek.revision,
      actionId: '',
    };
    if (action === 'send') {
      body.status = draft.status;
      body.reason = draft.reason.trim();
    }
    const signatureText = JSON.stringify(body);
    body.actionId = pending.current.idFor(signatureText);
    await run(async () => {
      try {
        const answer = (await assessmentAction(cloudId, body)) as { thisWeek?: ThisWeek; last?: Assessment | null };
        pending.current.settle(body.actionId, signatureText, null);
        setReport((old) => ({ ...old, thisWeek: answer.thisWeek ?? old.thisWeek, last: answer.last ?? old.last }));
        onReload();
      } catch (failure) {
        const code = portalErrorCode(failure);
        pending.current.settle(body.actionId, signatureText, code);
        const detail = portalErrorDetail(failure)?.thisWeek;
        if (code === 'stale_revision' && detail && typeof detail === 'object') {
          setReport((old) => ({ ...old, thisWeek: detail as ThisWeek }));
        }
        if (['unknown', 'stale_revision', 'week_mismatch', 'invalid_transition'].includes(code)) onReload();
        throw failure;
      }
    });
  };

  const snapshotLine = (s: Snapshot) =>
    `${t('report.snapshotStamp', { stamp: zoneStamp(s.observedAt) })}${
      s.complete === false ? ` ${t('report.snapshotIncomplete')}` : ''
    }`;
  const latestSince =
    recipients
      .map((r) => r.since ?? '')
      .sort()
      .at(-1) ?? '';

  return (
    <section className="ib-sec" id={`ib-report-${cloudId}`}>
      <div className="ib-sec-head">
        <h3>
          {t('pmReport.section')} · {t('pmReport.head', { project: report.project?.name ?? '' })}
        </h3>
        <span className="muted small">
          {recipients.length > 0
            ? t('pmReport.for', { who: recipientsSummary(recipients) })
            : t('pmReport.noRecipient')}
          {' · '}
          {t('pmReport.deadline', { stamp: zoneStamp(report.deadline) })}
        </span>
      </div>
      {seen !== null && seen !== signature ? (
        <p className="rp-notice small">
          {recipients.length === 0
            ? t('report.recipientGone')
            : t('report.recipientChanged', {
                who: recipientsSummary(recipients),
                day: shortDate(latestSince),
                count,
              })}{' '}
          <Button
            variant="link"

            onClick={() => {
              writeStorage(StorageKeys.pmRecipients(cloudId), signature);
              setSeen(signature);
            }}
          >
            {t('pmReport.gotIt')}
          </Button>
        </p>
      ) : null}
      <div className="card">
        <h4>
          {t('pmReport.snapshot')}{' '}
          <span className="muted small">{report.snapshot ? snapshotLine(report.snapshot) : ''}</span>
        </h4>
        {report.snapshot ? (
          <>
            <p className="muted small">
              {report.managerSnapshot?.solo
                ? t('pmReport.soloReadOnly', { who: whoOr, count })
                : t('pmReport.readOnly')}
            </p>
            <DataBlock snapshot={report.snapshot} />
          </>
        ) : (
          <p className="muted">{t('pmReport.noSnapshot')}</p>
        )}
        <p className="muted small">{t('pmReport.excluded')}</p>
        {recipients.length > 0 ? (
          <p className="small">
            <Button variant="link" onClick={() => setSeenAs(true)}>
              {t('pmReport.seenAs', { who, count })}
            </Button>
          </p>
        ) : null}

        {state === 'draft' && report.can?.send ? (
          <div className="rp-form">
            <h4>{t('pmReport.yourAssessment')}</h4>
            <div className="rp-choice" role="radiogroup" aria-label={t('pmReport.yourAssessment')}>
              {STATUSES.map((status) => {
                const label = statusLabel(status);
                return (
                  <Radio
                    key={status}
                    name={`rp-status-${cloudId}`}
                    checked={draft.status === status}
                    disabled={busy}
                    wrapClassName={draft.status === status ? `${statusPill(status)} on` : 'pill'}
                    onChange={() => store({ ...draft, status })}
                    label={label.charAt(0).toLocaleUpperCase() + label.slice(1)}
                  />
                );
              })}
            </div>
            <TextArea
              id={`rp-why-${cloudId}`}
              label={t('pmReport.reasonLabel')}
              rows={3}
              maxLength={400}
              value={draft.reason}
              disabled={busy}
              placeholder={t('pmReport.reasonPlaceholder')}
              onChange={(e) => store({ ...draft, reason: e.target.value })}
            />
            {(report.openRequests ?? []).length > 0 ? (
              <p className="muted small">
                {t('pmReport.openRequests', {
                  list: (report.openRequests ?? [])
                    .map((r) =>
                      t('pmReport.openRequest', {
                        title: r.title,
                        who: r.addressee?.name ?? '',
                        day: shortDate(r.createdAt),
                      }),
                    )
                    .join(' · '),
                })}
              </p>
            ) : null}
            <div className="dr-actions">
              <Button
                variant={primary ? 'primary' : 'secondary'}
                disabled={busy || !draft.status || !validReason(draft.reason)}
                onClick={() => void send('send')}
              >
                {t('pmReport.send')}
              </Button>
              {report.can?.same && previous ? (
                <Button disabled={busy} onClick={() => void send('same')}>
                  {t('pmReport.same', { day: shortDate(previous.sentAt) })}
                </Button>
              ) : null}
            </div>
            <p className="muted small">
              {recipients.length > 0 ? t('pmReport.sendEffect', { who, count }) : t('report.nobodySees')}
              {previous
                ? ` ${t('pmReport.lateEffect', {
                    stamp: zoneStamp(report.deadline),
                    who: whoOr,
                    count,
                    day: shortDate(previous.sentAt),
                  })}`
                : ''}{' '}
              {t('pmReport.nothingForYou')}
            </p>
            <p className="muted small">
              {t('pmReport.reminder', { stamp: zoneStamp(report.reminderAt) })}
              {report.can?.pause ? (
                <>
                  {' '}
                  ·{' '}
                  <Button variant="link" disabled={busy} onClick={() => void send('pause')}>
                    {t('pmReport.pause')}
                  </Button>{' '}
                  {recipients.length > 0
                    ? t('pmReport.pauseEffect', { who, count, last: previous ? t('pmReport.pauseLast') : '' })
                    : t('report.nobodySees')}
                </>
              ) : null}
            </p>
          </div>
        ) : state && state !== 'draft' ? (
          <AfterSend
            report={report}
            who={who}
            count={count}
            previous={previous}
            busy={busy}
            onUndo={() => void send('undo')}
            onSeenAs={recipients.length > 0 ? () => setSeenAs(true) : null}
          />
        ) : (
          <p className="muted">{t('report.error.notPm')}</p>
        )}
        {error ? <div className="lead-err">{error}</div> : null}
      </div>
      {seenAs ? (
        <SeenAsDialog report={report} title={t('pmReport.seenAs', { who, count })} onClose={() => setSeenAs(false)} />
      ) : null}
    </section>
  );
}

// The report as its recipients see it, with the manager's snapshot (never
// the files' contents).
function SeenAsDialog({ report, title, onClose }: { report: Report; title: string; onClose: () => void }) {
  const { t } = useI18n();
  const state = report.thisWeek?.state;
  return (
    <Dialog
      title={title}
      onClose={onClose}
      className="rp-seen"
      actions={
        <Button variant="primary" onClick={onClose}>
          {t('common.close')}
        </Button>
      }
    >
      <ReportCard
        report={{
          name: report.project?.name ?? '',
          week: report.thisWeek?.week ?? report.week,
          deadline: report.deadline,
          state: state === 'draft' ? 'awaiting' : state,
          hasPm: !!report.lead?.pm,
          last: report.last,
          history: (report.history ?? []).slice(0, 8),
          snapshot: report.managerSnapshot,
        }}
      />
      <p className="muted small">{t('pmReport.managerHides')}</p>
    </Dialog>
  );
}

function AfterSend({
  report,
  who,
  count,
  previous,
  busy,
  onUndo,
  onSeenAs,
}: {
  report: Report;
  who: string;
  count: number;
  previous: Assessment | null;
  busy: boolean;
  onUndo: () => void;
  onSeenAs: (() => void) | null;
}) {
  const { t } = useI18n();
  const w = report.thisWeek as ThisWeek;
  let pill: string;
  let text: string;
  if (w.state === 'sent' && w.unchanged) {
    pill = `${t('report.after.samePill')}${previous ? ` ${t('report.after.like', { day: shortDate(previous.sentAt) })}` : ''}`;
    text = t('report.after.sameText', {
      who,
      count,
      status: statusLabel(w.status),
      since: previous ? t('report.after.since', { day: shortDate(previous.sentAt) }) : '',
    });
  } else if (w.state === 'sent') {
    pill = t('report.after.sentPill');
    text = t('report.after.sentText', { who, count });
  } else {
    pill = t('report.after.pausedPill', { week: weekLabel(w.week) });
    text = t('report.after.pausedText', {
      who,
      count,
      last: previous
        ? t('report.after.pausedLast', {
            day: shortDate(previous.sentAt),
          })
        : '',
    });
  }
  if (!who) text = t('report.nobodySees');
  return (
    <div className="dr-actions">
      <Pill tone={w.state === 'sent' ? 'ok' : 'neutral'}>{pill}</Pill>
      <span className="muted small">{text}</span>
      {w.state === 'sent' && onSeenAs ? (
        <Button size="sm" onClick={onSeenAs}>
          {t('pmReport.seenAs', { who, count })}
        </Button>
      ) : null}
      {canUndo(w, report.can) ? (
        <Button size="sm" disabled={busy} onClick={onUndo}>
          {t('common.undo')}
        </Button>
      ) : null}
    </div>
  );
}

// The number of reports that wait for the user's assessment.
export function usePmReportsAwaiting(refreshToken: number): number {
  const [count, setCount] = useState(0);
  const read = useCallback(() => {
    loadPmReports().then(
      (entries) => setCount(entries.filter((e) => awaitsUser(e.report)).length),
      () => setCount(0),
    );
  }, []);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(read, [read, portalToken]);
  useWindowEvent(PM_REPORTS_EVENT, read);
  return count;
}
