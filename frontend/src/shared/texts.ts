// Text helpers of the pages: ages and day counts, and the texts the back
// end leaves to the page's language (the day overview's items).

import { translate, type MessageArgs } from './core';
import { formatDate } from './dates';

const DAY_MS = 86_400_000;

// The age from which a moment reads as its day rather than as a count of
// days ("12 Nov", not "46 days ago").
export const RELATIVE_DAYS = 7;

// How long ago a moment was, as a UI text: "just now", "5 min ago",
// "yesterday", "3 days ago", and from a week on the day itself in the one
// date format ("12 Nov", "12 Nov 2025"). `seconds` is a Unix time, `now`
// milliseconds since the epoch. No time (absent or 0) gives an empty text.
export function relativeTime(seconds: number | null | undefined, now: number = Date.now()): string {
  if (!seconds) return '';
  const age = now / 1000 - seconds;
  if (age < 60) return translate('time.justNow');
  if (age < 3600) return translate('time.minutesAgo', { n: Math.floor(age / 60) });
  if (age < 86_400) return translate('time.hoursAgo', { n: Math.floor(age / 3600) });
  const days = Math.floor(age / 86_400);
  if (days === 1) return translate('time.yesterday');
  if (days >= RELATIVE_DAYS) return formatDate(seconds * 1000, { now: new Date(now) });
  return translate('time.daysAgo', { n: days });
}

// `relativeTime` of a moment given in milliseconds.
export function relativeTimeMs(ms: number | null | undefined, now: number = Date.now()): string {
  return relativeTime(Math.floor((ms ?? 0) / 1000), now);
}

// Whole days from now to a date, rounded up; null for no date or one that
// does not parse.
export function daysUntil(date: string | null | undefined, now: number = Date.now()): number | null {
  if (!date) return null;
  const at = new Date(date).getTime();
  if (Number.isNaN(at)) return null;
  return Math.ceil((at - now) / DAY_MS);
}

// A text the back end leaves to the page's language: a catalogue key and
// its arguments.
export interface MessageRef {
  key: string;
  args?: MessageArgs | null;
}

// The catalogue text of a message, or the fallback when there is no message,
// its key is unknown, or its text is the catalogue's placeholder for a
// missing message (the key itself, or a text ending in "." and the key).
export function worded(message: MessageRef | null | undefined, fallback: string): string {
  if (!message || typeof message.key !== 'string' || !translate.has(message.key)) return fallback;
  const text = translate(message.key, message.args ?? undefined);
  if (text === message.key || text.endsWith(`.${message.key}`)) return fallback;
  return text;
}

// One item of the day overview (the fields this module reads; the views
// read the rest).
export interface WordedItem {
  title?: string;
  meta?: string;
  title_msg?: MessageRef | null;
  meta_msg?: MessageRef | null;
  [key: string]: unknown;
}

// The item with its title and meta line in the UI language.
export function localizeDayItem<T extends WordedItem>(item: T): T {
  return {
    ...item,
    title: worded(item.title_msg, item.title ?? ''),
    meta: worded(item.meta_msg, item.meta ?? ''),
  };
}

// The day overview as the views read it: its lists of items and the one
// item beyond the week (the other keys are left to the views).
export interface WordedOverview {
  now?: WordedItem[];
  waiting_on?: WordedItem[];
  week?: WordedItem[];
  since?: WordedItem[];
  beyond?: WordedItem | null;
  [key: string]: unknown;
}

const DAY_LISTS = ['now', 'waiting_on', 'week', 'since'] as const;

// The overview with the titles and meta lines of its items in the UI
// language; other keys are kept as they are.
export function localizeDayOverview<T extends WordedOverview>(overview: T): T & WordedOverview {
  const localized: WordedOverview = { ...overview };
  for (const list of DAY_LISTS) {
    const items = overview[list];
    if (Array.isArray(items)) localized[list] = items.map(localizeDayItem);
  }
  const beyond = overview.beyond;
  if (beyond !== null && typeof beyond === 'object' && !Array.isArray(beyond)) {
    localized.beyond = localizeDayItem(beyond);
  }
  return localized as T & WordedOverview;
}
