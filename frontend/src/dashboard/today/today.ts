// The Today view's rules: the window of changes since the last visit, the
// Now list (merged, de-duplicated, review items paired with the agent that
// waits on the same file, ordered), the candidates and sentence of the
// judgement service's pick, and the date and when-texts.

import { currentLocale, translate, type Locale } from '../../shared/core';
import { formatDate, formatDateTime, formatLongDay } from '../../shared/dates';
import { mentionsFile } from '../shell/agent_ask';

export interface Msg {
  key: string;
  args?: Record<string, unknown> | null;
}

export interface TodayItem {
  key: string;
  kind: string;
  title: string;
  project: string;
  project_path: string;
  target_kind: string;
  target_path: string;
  task_text?: string | null;
  date?: string | null;
  ts?: number | null;
  day_offset?: number | null;
  overdue: boolean;
  meta?: string | null;
  title_msg?: Msg | null;
  meta_msg?: Msg | null;
  linked?: TodayItem;
}

export const NOW_SHOWN = 3;
export const LIST_MAX = 5;
export const REVISIT_MS = 1_800_000;
export const WINDOW_MS = 336 * 3_600_000;
export const HEARTBEAT_MS = 60_000;
export const PICK_MAX = 16;
export const PICK_TEXT_MAX = 300;

// ---------------------------------------------------------------- visit window

export interface VisitMark {
  lastSeen: number;
  mark: number;
}

export function parseVisitMark(value: unknown): VisitMark | null {
  if (value === null || typeof value !== 'object') return null;
  const { lastSeen, mark } = value as { lastSeen?: unknown; mark?: unknown };
  return typeof lastSeen === 'number' && typeof mark === 'number' ? { lastSeen, mark } : null;
}

// The mark after a visit at `now`: a window starts anew after 30 minutes away.
export function revisit(stored: VisitMark | null, now: number): VisitMark {
  if (!stored || stored.lastSeen === 0) return { lastSeen: now, mark: 0 };
  return { lastSeen: now, mark: now - stored.lastSeen >= REVISIT_MS ? stored.lastSeen : stored.mark };
}

export function sinceInstant(mark: VisitMark, now: number): number {
  const floor = now - WINDOW_MS;
  return mark.mark === 0 ? floor : Math.max(mark.mark, floor);
}

// ---------------------------------------------------------------- Now

const normalPath = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '');
const baseName = (path: string) => normalPath(path).split('/').at(-1) ?? '';

export const pairKey = (review: TodayItem, agent: TodayItem) => `${review.key}|${agent.key}`;

// Candidates de-duplicated by key (first wins), each review of a file paired
// with the first agent in the same project whose prompt names the file.
export function mergeNow(lists: TodayItem[][], split: ReadonlySet<string>): TodayItem[] {
  const seen = new Set<string>();
  const items: TodayItem[] = [];
  for (const list of lists) {
    for (const item of list) {
      if (seen.has(item.key)) continue;
      seen.add(item.key);
      items.push({ ...item });
    }
  }
  const taken = new Set<string>();
  for (const review of items) {
    if (review.kind !== 'review' || review.target_kind !== 'file') continue;
    const name = baseName(review.target_path);
    const agent = items.find(
      (item) =>
        item.kind === 'agent' &&
        !taken.has(item.key) &&
        normalPath(item.project_path) === normalPath(review.project_path) &&
        mentionsFile(item.task_text || item.title, name) &&
        !split.has(pairKey(review, item)),
    );
    if (!agent) continue;
    taken.add(agent.key);
    review.linked = agent;
  }
  return sortNow(items.filter((item) => !taken.has(item.key)));
}

const RANK: Record<string, number> = { due: 0, review: 1, agent: 2 };
const collator = new Intl.Collator('pl');

export function sortNow(items: TodayItem[]): TodayItem[] {
  return [...items].sort((a, b) => {
    const rank = (RANK[a.kind] ?? 9) - (RANK[b.kind] ?? 9);
    if (rank !== 0) return rank;
    if (a.kind === 'due') {
      const offset = (a.day_offset ?? 0) - (b.day_offset ?? 0);
      if (offset !== 0) return offset;
    } else if (a.kind === 'review') {
      const date = (a.date ?? '9999').localeCompare(b.date ?? '9999');
      if (date !== 0) return date;
    }
    return collator.compare(a.title, b.title) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
  });
}

// Since the last visit: newest first, without what Now shows, at most 5.
export function sinceList(since: TodayItem[], answered: TodayItem[], nowKeys: ReadonlySet<string>): TodayItem[] {
  const seen = new Set<string>();
  return [...since, ...answered]
    .sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0))
    .filter((item) => {
      if (nowKeys.has(item.key) || seen.has(item.key)) return false;
      seen.add(item.key);
      return true;
    })
    .slice(0, LIST_MAX);
}

// ---------------------------------------------------------------- dates

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function dateParts(date: string): { y: number; m: number; d: number; weekday: number } | null {
  const match = DATE.exec(date);
  if (!match) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  return { y, m, d, weekday: new Date(Date.UTC(y, m - 1, d)).getUTCDay() };
}

// The weekday and day of a "YYYY-MM-DD" date; empty for anything else.
export function shortDay(date: string | null | undefined): string {
  const p = date ? dateParts(date) : null;
  return p ? formatDate(new Date(p.y, p.m - 1, p.d), { weekday: true }) : '';
}

const pad = (n: number) => String(n).padStart(2, '0');

export function localDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The weekday, day and time of an instant in milliseconds.
export function dayTime(ms: number): string {
  return formatDateTime(ms, { weekday: true });
}

export function heading(today: string, locale: Locale = currentLocale): string {
  const p = dateParts(today);
  if (!p) return today;
  return formatLongDay(new Date(p.y, p.m - 1, p.d), locale);
}

export function addDays(date: string, days: number): string {
  const p = dateParts(date);
  if (!p) return date;
  const d = new Date(Date.UTC(p.y, p.m - 1, p.d + days));
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

export function whenText(item: TodayItem): string {
  const offset = item.day_offset;
  if (offset === null || offset === undefined) return '';
  if (item.kind === 'due') {
    if (offset === -1) return translate('when.overdueYesterday');
    if (offset < -1) return translate('when.overdueDays', { count: -offset });
    if (offset === 0) return translate('when.today');
    if (offset === 1) return translate('when.tomorrow');
    return shortDay(item.date);
  }
  if (item.kind === 'review') {
    if (offset === 0) return translate('when.fromToday');
    if (offset === -1) return translate('when.fromYesterday');
    if (offset < -1) return translate('when.fromDays', { count: -offset });
  }
  return '';
}

export interface WeekColumn {
  date: string;
  label: string;
  weekend: boolean;
  today: boolean;
}

export function weekColumns(today: string): WeekColumn[] {
  return Array.from({ length: 7 }, (_, i) => {
    const date = addDays(today, i);
    const weekday = dateParts(date)?.weekday ?? 1;
    return {
      date,
      label: `${translate(`dates.weekdayShort.${weekday}`)} ${dateParts(date)?.d ?? ''}`,
      weekend: weekday === 0 || weekday === 6,
      today: i === 0,
    };
  });
}

// The column of a week item and whether it is drawn as a tail marker.
export function weekPlace(item: TodayItem): { column: number; tail: boolean } {
  const column = Math.min(6, Math.max(0, item.day_offset ?? 0));
  return { column, tail: column >= 5 };
}

// ---------------------------------------------------------------- the pick

const DECISION_TO_ME = 'decision-to-me:';
const PM_REPORT = 'pm-report:';

export const blocksAgent = (item: TodayItem) => item.kind === 'agent' || !!item.linked;

function candidateText(item: TodayItem): string {
  const when = whenText(item);
  const due = item.kind === 'due' && (item.day_offset ?? 0) >= 0 && when !== '' ? `termin ${when}` : when;
  let parts: (string | null | undefined)[];
  if (item.key.startsWith(DECISION_TO_ME)) parts = ['prośba o decyzję', item.project, due];
  else if (item.key.startsWith(PM_REPORT)) parts = ['ocena do raportu tygodnia', item.project, due];
  else parts = [item.title, item.project, item.meta, due, blocksAgent(item) ? 'blokuje agenta' : ''];
  const text = parts
    .map((part) => (part ?? '').trim())
    .filter((part) => part !== '')
    .join(' · ');
  return [...text].length > PICK_TEXT_MAX ? `${[...text].slice(0, PICK_TEXT_MAX - 1).join('')}…` : text;
}

// What the judgement service is asked to choose from; none below 2 items.
export function pickCandidates(items: TodayItem[]): { id: string; text: string }[] {
  if (items.length < 2) return [];
  return items.slice(0, PICK_MAX).map((item) => ({ id: item.key, text: candidateText(item) }));
}

export const PICK_REASONS = ['deadline', 'someone_waits', 'blocks_agent', 'oldest'] as const;
export type PickReason = (typeof PICK_REASONS)[number];
export interface TodayPick {
  key: string;
  reason: PickReason | null;
}

export function acceptPick(
  answer: { confidence?: unknown; result?: unknown } | null | undefined,
  ids: readonly string[],
): TodayPick | null {
  if (typeof answer?.confidence !== 'number' || answer.confidence < 0.7) return null;
  const result = answer.result as { pick?: unknown; reason?: unknown } | null | undefined;
  if (typeof result?.pick !== 'string' || !ids.includes(result.pick)) return null;
  const reason = (PICK_REASONS as readonly string[]).includes(result.reason as string)
    ? (result.reason as PickReason)
    : null;
  return { key: result.pick, reason };
}

// Where the pick line goes: under a shown row, after the list, or nowhere.
export function pickPlace(
  pick: TodayPick | null,
  shown: TodayItem[],
  all: TodayItem[],
): { at: 'row'; key: string } | { at: 'after' } | null {
  if (!pick) return null;
  if (shown.some((item) => item.key === pick.key)) return { at: 'row', key: pick.key };
  if (all.some((item) => item.key === pick.key)) return { at: 'after' };
  return null;
}

const UPPER = 'A-ZĄĆĘŁŃÓŚŹŻ';
const LOWER = 'a-ząćęłńóśźż';
const NAME = new RegExp(`^[${UPPER}][${LOWER}]{2,}$`, 'u');

// The Polish genitive of a first name (Marek → Marka, Ewa → Ewy), or null.
export function polishGenitive(name: string): string | null {
  const n = name.trim();
  if (!NAME.test(n)) return null;
  const cut = (k: number) => n.slice(0, n.length - k);
  if (/(?:ka|ga)$/.test(n)) return `${cut(1)}i`;
  if (/(?:sia|cia|zia|nia)$/.test(n)) return cut(1);
  if (/ia$/.test(n)) return `${cut(1)}i`;
  if (/[aeiouy]ja$/.test(n)) return `${cut(2)}i`;
  if (/(?:ja|la)$/.test(n)) return `${cut(1)}i`;
  if (/a$/.test(n)) return `${cut(1)}y`;
  if (/(?:iek|er)$/.test(n)) return null;
  if (/ek$/.test(n)) return `${cut(2)}ka`;
  if (/eł$/.test(n)) return `${cut(2)}ła`;
  if (/[^aeiouyąęó]$/u.test(n)) return `${n}a`;
  return null;
}

const clean = (text: string) =>
  text
    .trim()
    .replace(/[.!?…]+$/u, '')
    .trim();

const AMOUNT = /^(.*?): (\d{1,3}(?:\s\d{3})*(?:,\d{2})?\s(?:zł|[A-Z]{3}))$/u;

// A decision title as a sentence continues it: "Zakup serwera: 12 000,00 zł"
// gives "zakup serwera 12 000,00 zł".
export function decisionWhat(title: string): string {
  const match = AMOUNT.exec(title.trim());
  let rest = clean(match ? match[1] : title);
  if (new RegExp(`^[${UPPER}][${LOWER}]`, 'u').test(rest))
    rest = rest.charAt(0).toLocaleLowerCase('pl') + rest.slice(1);
  return match ? `${rest} ${match[2]}` : rest;
}

function arg(item: TodayItem, key: string, name: string): string | null {
  for (const msg of [item.title_msg, item.meta_msg]) {
    if (msg?.key !== key) continue;
    const value = msg.args?.[name];
    if (value !== undefined && value !== null && String(value) !== '') return String(value);
  }
  return null;
}

function dueText(item: TodayItem, prefix: 'due' | 'deadline'): string {
  const offset = item.day_offset;
  if (offset === null || offset === undefined) return '';
  const keys =
    prefix === 'due'
      ? ['pick.dueOverdue', 'pick.dueToday', 'pick.dueTomorrow', 'pick.dueOn']
      : ['pick.deadlinePassed', 'pick.deadlineToday', 'pick.deadlineTomorrow', 'pick.deadlineOn'];
  if (offset < 0) return translate(keys[0]);
  if (offset === 0) return translate(keys[1]);
  if (offset === 1) return translate(keys[2]);
  return item.date ? translate(keys[3], { day: shortDay(item.date) }) : '';
}

// The sentence that says what the pick is.
export function pickSentence(item: TodayItem, locale: Locale = currentLocale): string {
  const gen = (name: string | null) => (name && locale === 'pl' ? polishGenitive(name) : null);
  const other = () => translate('pick.other', { title: clean(item.title) });
  const D = dueText(item, 'deadline');
  const T = dueText(item, 'due');
  if (item.key.startsWith(DECISION_TO_ME)) {
    const what = decisionWhat(item.title);
    const who = arg(item, 'decision.toMeMeta', 'name') ?? /^prosi (.+) o decyzję$/u.exec(item.meta ?? '')?.[1] ?? null;
    const g = gen(who);
    if (g) return translate('pick.decisionFor', { gen: g, what });
    if (who) return translate('pick.decisionAsks', { who, what });
    return translate('pick.decision', { what });
  }
  if (item.key.startsWith(PM_REPORT)) {
    const of = item.project ? translate('pick.of', { project: clean(item.project) }) : '';
    if (item.overdue) return translate('pick.reportLate', { of });
    const ready = item.meta_msg ? item.meta_msg.key === 'pmReport.metaDraft' : item.meta === 'szkic gotowy';
    if (ready)
      return translate('pick.reportReady', { of, when: D ? translate('pick.reportReadyWhen', { when: D }) : '' });
    return translate('pick.report', { of, when: D ? translate('pick.reportWhen', { when: D }) : '' });
  }
  if (item.kind === 'review' && item.target_kind === 'file') {
    const name =
      baseName(item.target_path) ||
      arg(item, 'day.reviewForMe', 'name') ||
      clean(item.title).replace(/^Uwagi do /u, '');
    const who = arg(item, 'day.reviewAsks', 'who') ?? /^prosi (.+)$/u.exec(item.meta ?? '')?.[1] ?? null;
    const g = gen(who);
    if (item.linked)
      return g ? translate('pick.reviewLinkedFor', { gen: g }) : translate('pick.reviewLinked', { name });
    if (g) return translate('pick.reviewFor', { gen: g, name });
    if (who) return translate('pick.reviewAsks', { name, who });
    return translate('pick.review', { name });
  }
  if (item.kind === 'agent') {
    const kind = arg(item, 'agentAsk.title', 'kind');
    const summary = arg(item, 'agentAsk.title', 'summary') ?? /czeka na zgodę: (.+)$/u.exec(item.title)?.[1] ?? null;
    if (kind === 'decision' || (!kind && summary === 'decyzja w karcie sesji')) return translate('pick.agentCard');
    if (summary) return translate('pick.agent', { what: clean(summary) });
    return other();
  }
  if (item.kind === 'due') {
    if (item.target_kind === 'task') return translate('pick.task', { when: T, title: clean(item.title) });
    const project = arg(item, 'day.deadline', 'project') ?? /Termin projektu (.+)$/u.exec(item.title)?.[1] ?? null;
    if (project && D) return translate('pick.project', { project: clean(project), when: D });
    const label =
      item.title_msg?.key === 'day.unnamedMilestone'
        ? translate('day.unnamedMilestone')
        : (arg(item, 'day.milestone', 'label') ?? /Kamień milowy: (.+)$/u.exec(item.title)?.[1] ?? null);
    if (label) return translate('pick.milestone', { when: T, label: clean(label) });
  }
  return other();
}
