// Dates, times and decimal numbers as every view shows them: one date
// format and one time format per language, so that a day reads the same in
// the history, the inbox, the reports and the settings window.
//
//   English: "27 Dec 2026", "27 Dec" (no year), "Sun 27 Dec"; time "14:05"
//   Polish:  "27.12.2026",  "27.12"  (no year), "nd 27.12";   time "14:05"
//
// A date is given as a `Date`, milliseconds since the epoch, or a text: a
// text that starts with "YYYY-MM-DD" and has no time is that day in local
// time (a front matter date never shifts by a time zone), any other text is
// read by `Date`. Input that is no date is shown as it was given ("" for a
// number or Date that is not valid), so that a view never shows "NaN".
//
// No view formats a date by itself: the front end's tests look for other
// date formatting in the sources.

import { dateTimeFormat } from './core/formatters';
import { type Locale, currentLocale, translateIn } from './core/i18n';

export type DateInput = Date | number | string;

const EN_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DAY_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// The date a value stands for, or null when it stands for none.
export function toDate(value: DateInput | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  let at: Date;
  if (typeof value === 'string') {
    const day = DAY_ONLY.exec(value.trim());
    if (day) {
      at = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
      if (at.getMonth() !== Number(day[2]) - 1) return null;
    } else {
      at = new Date(value);
    }
  } else {
    at = new Date(value);
  }
  return Number.isNaN(at.getTime()) ? null : at;
}

const two = (n: number) => String(n).padStart(2, '0');

export interface DateOptions {
  // Show the year; when not given, it is shown unless the date falls in the
  // current year.
  year?: boolean;
  // Put the short weekday in front.
  weekday?: boolean;
  // Today, for the rule of the year (tests set it).
  now?: Date;
}

function unformatted(value: DateInput | null | undefined): string {
  return typeof value === 'string' ? value : '';
}

// The day of a date: "27 Dec 2026" / "27.12.2026".
export function formatDate(
  value: DateInput | null | undefined,
  options: DateOptions = {},
  locale: Locale = currentLocale,
): string {
  const at = toDate(value);
  if (!at) return unformatted(value);
  const withYear = options.year ?? at.getFullYear() !== (options.now ?? new Date()).getFullYear();
  const day =
    locale === 'en'
      ? `${at.getDate()} ${EN_MONTHS[at.getMonth()]}${withYear ? ` ${at.getFullYear()}` : ''}`
      : `${two(at.getDate())}.${two(at.getMonth() + 1)}${withYear ? `.${at.getFullYear()}` : ''}`;
  if (!options.weekday) return day;
  return `${translateIn(locale, `dates.weekdayShort.${at.getDay()}`)} ${day}`;
}

// The time of day, 24 hours: "14:05".
export function formatTime(value: DateInput | null | undefined): string {
  const at = toDate(value);
  if (!at) return unformatted(value);
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

// The day and the time: "27 Dec 2026, 14:05" / "27.12.2026, 14:05".
export function formatDateTime(
  value: DateInput | null | undefined,
  options: DateOptions = {},
  locale: Locale = currentLocale,
): string {
  const at = toDate(value);
  if (!at) return unformatted(value);
  return `${formatDate(at, options, locale)}, ${formatTime(at)}`;
}

// A decimal number with a fixed count of digits after the point, written
// with the language's decimal sign: "0.86" / "0,86". Not a number: "–".
export function formatDecimal(value: number | string, digits = 2, locale: Locale = currentLocale): string {
  const number = typeof value === 'number' ? value : Number(String(value).trim().replace(',', '.'));
  if (!Number.isFinite(number) || (typeof value === 'string' && value.trim() === '')) return '–';
  const text = number.toFixed(digits);
  return locale === 'pl' ? text.replace('.', ',') : text;
}

// A day as a heading, weekday and month in words: "Sunday, 27 December" /
// "Niedziela, 27 grudnia".
export function formatLongDay(value: DateInput | null | undefined, locale: Locale = currentLocale): string {
  const at = toDate(value);
  if (!at) return unformatted(value);
  const text = dateTimeFormat(locale === 'en' ? 'en-GB' : 'pl', {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
  }).format(at);
  return text.charAt(0).toLocaleUpperCase(locale) + text.slice(1);
}
