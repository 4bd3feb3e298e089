// What every portal view of the dashboard shares: the portal's error texts,
// action ids that survive a lost answer, dates and weeks in the report time
// zone, amounts of decision requests and file sizes.

import { currentLocale, formatList, numberFormat, translate, type Locale } from '../../shared/core';
import { formatDate, formatDateTime } from '../../shared/dates';
import { errorText, translateError } from '../../shared/ipc';

// ---------------------------------------------------------------- errors

const CODED = /^(?:Forbidden|NotFound|Conflict|Invalid):(\w+)(?: (\{[\s\S]*\}))?$/;

function rawText(error: unknown): string {
  const text = errorText(error);
  // The command client hands known lower-case codes back as their UI text.
  for (const code of ['offline', 'unknown']) {
    if (text === translateError(code)) return code;
  }
  return text;
}

// The code of a portal error ("Forbidden:not_pm" gives "not_pm"), else the
// whole text.
export function portalErrorCode(error: unknown): string {
  const text = rawText(error);
  return CODED.exec(text)?.[1] ?? text;
}

// The JSON object after the code, or null.
export function portalErrorDetail(error: unknown): Record<string, unknown> | null {
  const json = CODED.exec(rawText(error))?.[2];
  if (!json) return null;
  try {
    const value: unknown = JSON.parse(json);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

export function commonPortalErrorText(code: string): string | null {
  switch (code) {
    case 'Unauthorized':
    case 'desktop_only':
      return translate('portalError.expired');
    case 'RouteMissing':
      return translate('portalError.routeMissing');
    case 'RateLimited':
      return translate('portalError.rateLimited');
    case 'team_unavailable':
      return translate('portalError.teamUnavailable');
    case 'offline':
      return translate('portalError.offline');
    default:
      return null;
  }
}

function mapped(code: string, table: Record<string, string>, unmapped: string): string {
  const key = table[code];
  if (key) return translate(key);
  const common = commonPortalErrorText(code);
  if (common !== null) return common;
  console.warn('[portal] unmapped error:', code);
  return translate(unmapped);
}

const REPORT_ERRORS: Record<string, string> = {
  not_pm: 'report.error.notPm',
  week_mismatch: 'report.error.weekMismatch',
  no_previous: 'report.error.noPrevious',
  undo_expired: 'report.error.undoExpired',
  stale_revision: 'report.error.staleRevision',
  invalid_transition: 'report.error.invalidTransition',
  idempotency_conflict: 'report.error.idempotencyConflict',
  project_not_found: 'lead.error.projectNotFound',
  unknown: 'report.error.unknown',
};

const DECISION_ERRORS: Record<string, string> = {
  addressee_not_allowed: 'decision.error.addresseeNotAllowed',
  not_addressee: 'decision.error.notAddressee',
  not_requester: 'decision.error.notRequester',
  undo_expired: 'decision.error.undoExpired',
  stale_revision: 'decision.error.staleRevision',
  invalid_transition: 'decision.error.invalidTransition',
  request_not_found: 'decision.error.requestNotFound',
  project_not_found: 'lead.error.projectNotFound',
  invalid_input: 'decision.error.invalidInput',
  idempotency_conflict: 'decision.error.idempotencyConflict',
  unknown: 'decision.error.unknown',
};

export const reportErrorText = (code: string) => mapped(code, REPORT_ERRORS, 'portalError.failed');
export const decisionErrorText = (code: string) => mapped(code, DECISION_ERRORS, 'portalError.failed');
// The texts of a failed action on a weekly report or a decision request.
export const reportFailureText = (failure: unknown) => reportErrorText(portalErrorCode(failure));
export const decisionFailureText = (failure: unknown) => decisionErrorText(portalErrorCode(failure));

// ---------------------------------------------------------------- action ids

// A random id of 32 hexadecimal digits, or "a", the time in base 36 and 10
// random base-36 characters where no UUID source exists.
export function newActionId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.replace(/-/g, '');
  let tail = '';
  for (let i = 0; i < 10; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return `a${Date.now().toString(36)}${tail}`;
}

// The action id of a request that may be sent again after a lost answer:
// the same request (same signature) keeps its id while its answer is
// unknown; any other request gets a new one.
export class PendingAction {
  private pending: { id: string; signature: string } | null = null;

  idFor(signature: string): string {
    return this.pending?.signature === signature ? this.pending.id : newActionId();
  }

  // After an answer: the id is kept only when the portal may have acted.
  settle(id: string, signature: string, code: string | null): void {
    this.pending = code === 'unknown' || code === 'offline' ? { id, signature } : null;
  }
}

// Whether a create request keeps its client request id after a failure
// with this code (so a repeated send cannot create a second request).
export function keepsClientRequestId(code: string | null): boolean {
  if (code === null || code === '' || ['unknown', 'offline', 'idempotency_conflict'].includes(code)) return true;
  return !/^[a-z_]+$/.test(code);
}

// ---------------------------------------------------------------- report zone

export const REPORT_SCHEDULE = {
  timeZone: 'Europe/Warsaw',
  dueWeekday: 5,
  dueHour: 12,
  reminderWeekday: 4,
  reminderHour: 12,
} as const;

interface ZoneParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  weekday: number;
}

const zoneFormat = new Intl.DateTimeFormat('en-GB', {
  timeZone: REPORT_SCHEDULE.timeZone,
  hourCycle: 'h23',
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

function zoneParts(ms: number): ZoneParts & { second: number } {
  const parts: Record<string, number> = {};
  for (const part of zoneFormat.formatToParts(new Date(ms))) {
    if (part.type !== 'literal') parts[part.type] = Number(part.value);
  }
  const weekday = new Date(Date.UTC(parts.year, parts.month - 1, parts.day)).getUTCDay();
  return {
    year: parts.year,
    month: parts.month,
    day: parts.day,
    hour: parts.hour % 24,
    minute: parts.minute,
    second: parts.second,
    weekday,
  };
}

// The zone's offset from UTC at a moment, in milliseconds.
function zoneOffset(ms: number): number {
  const p = zoneParts(ms);
  return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) - Math.floor(ms / 1000) * 1000;
}

// The absolute time of a wall-clock reading in the zone.
function zoneTime(year: number, month: number, day: number, hour: number): number {
  const wall = Date.UTC(year, month - 1, day, hour);
  let estimate = wall - zoneOffset(wall);
  estimate = wall - zoneOffset(estimate);
  return estimate;
}

const pad = (n: number) => String(n).padStart(2, '0');

function toMs(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value === '') return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

// The weekday, day and time of a moment in the report zone.
export function zoneStamp(value: unknown): string {
  const ms = toMs(value);
  if (ms === null) return '';
  const p = zoneParts(ms);
  return formatDateTime(new Date(p.year, p.month - 1, p.day, p.hour, p.minute), { weekday: true });
}

// The day of a moment in the report zone; a "YYYY-MM-DD" date is that day.
export function shortDate(value: unknown): string {
  if (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value)) return formatDate(value);
  const ms = toMs(value);
  if (ms === null) return '';
  const p = zoneParts(ms);
  return formatDate(new Date(p.year, p.month - 1, p.day));
}

// The zone's calendar date "YYYY-MM-DD" of a moment.
export function zoneDate(value: unknown): string {
  const ms = toMs(value);
  if (ms === null) return '';
  const p = zoneParts(ms);
  return `${p.year}-${pad(p.month)}-${pad(p.day)}`;
}

// Whole days from the zone date of now to that of the moment.
export function dayOffset(value: unknown, now: number = Date.now()): number {
  const a = zoneDate(value);
  const b = zoneDate(now);
  if (a === '' || b === '') return 0;
  return Math.round((Date.parse(`${a}T00:00:00Z`) - Date.parse(`${b}T00:00:00Z`)) / 86_400_000);
}

// `report.weekShort` of "YYYY-Www"; the text itself when it has no number.
export function weekLabel(week: unknown): string {
  const text = typeof week === 'string' ? week : '';
  const number = /^\d{4}-W(\d{1,2})$/.exec(text)?.[1];
  return number === undefined ? text : translate('report.weekShort', { n: Number(number) });
}

export interface ReportWeek {
  week: string;
  reminderAt: number;
  deadline: number;
}

// The ISO week of a moment's date in the report zone, with that week's
// reminder moment (Thursday 12:00) and deadline (Friday 12:00).
export function reportWeekOf(now: number): ReportWeek {
  const p = zoneParts(now);
  const date = Date.UTC(p.year, p.month - 1, p.day);
  const isoDay = p.weekday === 0 ? 7 : p.weekday;
  const thursday = new Date(date + (4 - isoDay) * 86_400_000);
  const year = thursday.getUTCFullYear();
  const dayOfYear = Math.round((thursday.getTime() - Date.UTC(year, 0, 1)) / 86_400_000);
  const number = Math.ceil((dayOfYear + 1) / 7);
  const friday = new Date(thursday.getTime() + 86_400_000);
  return {
    week: `${year}-W${pad(number)}`,
    reminderAt: zoneTime(year, thursday.getUTCMonth() + 1, thursday.getUTCDate(), REPORT_SCHEDULE.reminderHour),
    deadline: zoneTime(friday.getUTCFullYear(), friday.getUTCMonth() + 1, friday.getUTCDate(), REPORT_SCHEDULE.dueHour),
  };
}

export type DeadlinePhase = 'none' | 'soon' | 'due' | 'late';

export interface ReportTimes {
  thisWeek?: { state?: string } | null;
  reminderAt?: string | null;
  deadline?: string | null;
}

export function deadlinePhase(report: ReportTimes, now: number): DeadlinePhase {
  if (report.thisWeek?.state !== 'draft') return 'none';
  const reminder = toMs(report.reminderAt);
  const deadline = toMs(report.deadline);
  if (reminder !== null && now < reminder) return 'soon';
  if (deadline !== null && now < deadline) return 'due';
  return 'late';
}

// The phase a reminder on Today shows for this week's report, or none
// before the week's reminder moment.
export function reminderPhase(report: ReportTimes, now: number): 'due' | 'late' | null {
  if (now < reportWeekOf(now).reminderAt) return null;
  const phase = deadlinePhase(report, now);
  return phase === 'due' || phase === 'late' ? phase : null;
}

// ---------------------------------------------------------------- labels

export function statusLabel(status: unknown): string {
  return typeof status === 'string' && ['on_track', 'at_risk', 'blocked'].includes(status)
    ? translate(`report.status.${status}`)
    : translate('report.status.none');
}

export function statusPill(status: unknown): string {
  switch (status) {
    case 'on_track':
      return 'pill pill-ok';
    case 'at_risk':
      return 'pill pill-warn';
    case 'blocked':
      return 'pill pill-crit';
    default:
      return 'pill';
  }
}

// The distinct names joined by the interface's list joiner, with the count
// the texts choose their forms by (1 for one name, 2 for several).
export function whoSees(names: readonly string[]): { who: string; count: number } {
  const distinct = [...new Set(names.filter((name) => name !== ''))];
  return { who: distinct.length === 0 ? '' : formatList(distinct), count: distinct.length > 1 ? 2 : 1 };
}

// ---------------------------------------------------------------- amounts

// A typed amount as the portal takes it ("1234.50"), null for none, or
// 'invalid'.
export function normaliseAmount(input: string, locale: Locale = currentLocale): string | null | 'invalid' {
  let text = input.replace(/[\s\u00a0]/g, '').replace(/(?:zł|zl|pln)$/i, '');
  text = locale === 'pl' ? text.replace(',', '.') : text.replace(/,(?=\d{3}(?!\d))/g, '');
  if (text === '') return null;
  const match = /^(\d{1,12})(?:\.(\d{1,2}))?$/.exec(text);
  if (!match) return 'invalid';
  return `${match[1].replace(/^0+(?=\d)/, '')}.${(match[2] ?? '').padEnd(2, '0')}`;
}

const NBSP = '\u00a0';

// An amount as the interface shows it: "12 345 zł", "400,50 zł" in Polish,
// "12,345 PLN" in English.
export function formatAmount(
  amount: string,
  currency: string | null | undefined,
  locale: Locale = currentLocale,
): string {
  const [whole = '0', fraction = ''] = amount.split('.');
  const zero = fraction === '' || /^0+$/.test(fraction);
  if (locale === 'pl') {
    const grouped = whole.length >= 5 ? whole.replace(/\B(?=(\d{3})+(?!\d))/g, NBSP) : whole;
    const unit = !currency || currency === 'PLN' ? 'zł' : currency;
    return `${grouped}${zero ? '' : `,${fraction.padEnd(2, '0')}`}${NBSP}${unit}`;
  }
  const digits = zero ? 0 : 2;
  const number = numberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(
    Number(amount),
  );
  return `${number}${NBSP}${currency || 'PLN'}`;
}

export interface DecisionRequest {
  id: number;
  revision: number;
  status: string;
  title: string;
  context?: string | null;
  amount?: string | null;
  currency?: string | null;
  project?: { id?: number; name?: string } | null;
  requester?: { name?: string } | null;
  addressee?: { userId?: number; name?: string } | null;
  createdAt?: string | null;
  answeredAt?: string | null;
  answer?: string | null;
  can?: { accept?: boolean; answer?: boolean; withdraw?: boolean; undo?: boolean } | null;
  undoUntil?: string | null;
}

export function headline(request: DecisionRequest): string {
  return request.amount ? `${request.title}: ${formatAmount(request.amount, request.currency)}` : request.title;
}

export function canUndoNow(request: DecisionRequest, now: number = Date.now()): boolean {
  const until = toMs(request.undoUntil);
  return request.can?.undo === true && until !== null && now < until;
}

// ---------------------------------------------------------------- sizes

export function fileSize(bytes: number, locale: Locale = currentLocale): string {
  const one = numberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  if (bytes < 1024) return `${bytes} B`;
  const kib = bytes / 1024;
  if (kib < 1024) return `${kib < 10 ? one.format(kib) : Math.round(kib)} KB`;
  return `${one.format(kib / 1024)} MB`;
}
