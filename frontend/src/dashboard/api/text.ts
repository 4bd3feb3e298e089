// Text helpers of the dashboard: ages and day counts, front matter, and the
// localisation of the day overview's items.

import { translate, type MessageArgs } from '../../shared/core';

const DAY_MS = 86_400_000;

// How long ago a moment was, as a UI text: "just now", "5 min ago",
// "yesterday", ... `seconds` is a Unix time, `now` milliseconds since the
// epoch. No time (absent or 0) gives an empty text.
export function relativeTime(seconds: number | null | undefined, now: number = Date.now()): string {
  if (!seconds) return '';
  const age = now / 1000 - seconds;
  if (age < 60) return translate('time.justNow');
  if (age < 3600) return translate('time.minutesAgo', { n: Math.floor(age / 60) });
  if (age < 86_400) return translate('time.hoursAgo', { n: Math.floor(age / 3600) });
  const days = Math.floor(age / 86_400);
  if (days === 1) return translate('time.yesterday');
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

export interface FrontMatter {
  fields: Record<string, string>;
  body: string;
}

// Only line feeds mark the block: a text with CRLF line breaks has none.
const FRONT_MATTER = /^---\n([\s\S]*?)\n---(?:\n|$)/;

// The simple "key: value" lines of a leading front-matter block, and the
// text after it. A line counts when it has a ":" after its first character
// and begins neither with a blank nor with "-"; it splits at its first
// colon, and one quote mark (single or double) at each end of the value is
// dropped. Pairs with an empty key or value are skipped.
export function parseFrontmatter(text: string): FrontMatter {
  const match = FRONT_MATTER.exec(text);
  if (!match) return { fields: {}, body: text };
  const fields: Record<string, string> = {};
  for (const line of match[1].split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 1 || line.startsWith(' ') || line.startsWith('\t') || line.startsWith('-')) continue;
    const key = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim().replace(/^["']/, '').replace(/["']$/, '');
    if (key && value) fields[key] = value;
  }
  return { fields, body: text.slice(match[0].length) };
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
export interface DayItem {
  title?: string;
  meta?: string;
  title_msg?: MessageRef | null;
  meta_msg?: MessageRef | null;
  [key: string]: unknown;
}

// The item with its title and meta line in the UI language.
export function localizeDayItem<T extends DayItem>(item: T): T {
  return {
    ...item,
    title: worded(item.title_msg, item.title ?? ''),
    meta: worded(item.meta_msg, item.meta ?? ''),
  };
}
