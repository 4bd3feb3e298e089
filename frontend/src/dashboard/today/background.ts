// Who analyses in the background and when the daily digest runs, as the
// texts the views show: the account line's label and tooltip, Today's
// curation line, the rhythm, next-run and last-run texts, and the notes of
// the judgement service's status.

import type { BackgroundOverview, BackgroundProject } from '../../shared/api';
import type { KwelStatus } from '../../shared/api/kwel';
import { translate } from '../../shared/core';
import { formatDateTime, formatTime } from '../../shared/dates';
import { relativeTime } from '../../shared/texts';

export const PAUSED_REASONS = ['kwel_disabled', 'rate_limited', 'kwel_unavailable', 'no_portal'] as const;

export type Plan = 'org' | 'free' | 'anon';

type Status = Pick<KwelStatus, 'enabled' | 'mode'> & {
  reason?: string | null;
  dailyLimit?: number | null;
  usedToday?: number | null;
};

const paused = (status: Status | null | undefined) =>
  !!status &&
  status.mode === 'kwel' &&
  !status.enabled &&
  (PAUSED_REASONS as readonly string[]).includes(status.reason ?? '');

export const kwelActive = (status: Status | null | undefined) => !!status && status.mode === 'kwel' && status.enabled;

export function rhythmText(overview: BackgroundOverview): string {
  return overview.digest_every_hours
    ? translate('bg.rhythmEvery', { hours: overview.digest_every_hours })
    : translate('bg.rhythmDaily', { hour: overview.digest_hour });
}

export function accountLabel(overview: BackgroundOverview | null, status: Status | null): string {
  if (kwelActive(status)) return translate('bg.labelKwel');
  // Said as the settings say it: not available is no pause.
  if (paused(status) && status?.reason === 'kwel_unavailable') return translate('bg.labelKwelUnavailable');
  if (paused(status)) return translate('bg.labelKwelPaused');
  if (status?.mode === 'off') return translate('bg.labelOff');
  if (overview?.status.digest_running) return translate('bg.labelRunning');
  if (!overview || !overview.status.digest_enabled || overview.status.curated_projects === 0) {
    return translate('bg.labelOff');
  }
  return translate('bg.labelAgent');
}

export function accountTooltip(overview: BackgroundOverview | null, status: Status | null): string {
  const rhythm = overview ? rhythmText(overview) : '';
  const digest = overview?.status.digest_enabled ? translate('bg.titleDigest', { rhythm }) : '';
  if (kwelActive(status)) return translate('bg.titleKwel', { digest });
  if (paused(status) && status?.reason === 'kwel_unavailable') return translate('bg.titleKwelUnavailable', { digest });
  if (paused(status)) return translate('bg.titleKwelPaused', { digest });
  if (status?.mode === 'off') return translate('bg.titleOff', { digest });
  return translate('bg.titleAgent', { rhythm });
}

function localDay(ms: number): number {
  const d = new Date(ms);
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
}

// When an instant (unix seconds) comes, seen from now (milliseconds): in a
// few minutes, today or tomorrow at a time, else day, month and time; none
// for no instant (0 or absent).
export function nextRunText(secs: number | null | undefined, now: number = Date.now()): string | null {
  if (!secs) return null;
  const ms = secs * 1000;
  // A moment just past rounds to -0, which would read "in -0 minutes".
  const minutes = Math.round((ms - now) / 60_000) || 0;
  if (minutes >= 0 && minutes < 90) return translate('bg.inMinutes', { n: minutes });
  const at = new Date(ms);
  const time = formatTime(at);
  const days = Math.round(localDay(ms) - localDay(now));
  if (days === 0) return translate('bg.today', { time });
  if (days === 1) return translate('bg.tomorrow', { time });
  return formatDateTime(at);
}

// The Today header's line about the digest; empty without a live project.
export function curationLine(overview: BackgroundOverview, now: number = Date.now()): string {
  const s = overview.status;
  if (!s.live_projects) return '';
  if (!s.digest_enabled) return translate('bg.curationOff');
  if (!s.curated_projects) return translate('bg.curationOffAll');
  const head = translate('bg.curationHead', { curated: s.curated_projects, live: s.live_projects });
  if (s.digest_running) return translate('bg.curationRunning', { head });
  if (s.digest_failed > 0) return translate('bg.curationFailed', { head });
  const next = nextRunText(overview.next_digest_secs, now);
  if (!next) return head;
  return translate(overview.digest_every_hours ? 'bg.curationNextEvery' : 'bg.curationNext', { head, next });
}

export function lastRunText(overview: BackgroundOverview, now: number = Date.now()): string {
  if (overview.status.digest_nothing) return translate('bg.lastNothing');
  if (overview.status.last_digest_secs) {
    return translate('bg.last', { when: relativeTime(overview.status.last_digest_secs, now) });
  }
  return '';
}

export function projectLine(project: BackgroundProject, now: number = Date.now()): string | null {
  if (!project.curation) return null;
  if (project.nothing) return translate('bg.projectNothing');
  if (project.last_digest_secs)
    return translate('bg.projectLast', { when: relativeTime(project.last_digest_secs, now) });
  return null;
}

export const planLimitText = (plan: Plan) => translate(plan === 'org' ? 'bg.limitOrg' : 'bg.limitFree');

export function usageText(status: Status): string | null {
  if (!status.enabled || status.dailyLimit === null || status.dailyLimit === undefined) return null;
  return translate('bg.usage', { used: status.usedToday ?? 0, limit: status.dailyLimit });
}

export function reasonNote(status: Status): string | null {
  if (status.mode !== 'kwel' || status.enabled) return null;
  const meanwhile = translate('bg.meanwhile');
  switch (status.reason) {
    case 'kwel_disabled':
      return translate('bg.reasonDisabled');
    case 'rate_limited':
      return translate('bg.reasonLimited', { meanwhile });
    case 'kwel_unavailable':
      return translate('bg.reasonUnavailable', { meanwhile });
    case 'no_portal':
      return translate('bg.reasonNoPortal', { meanwhile });
    default:
      return null;
  }
}
