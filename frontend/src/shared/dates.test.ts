import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

import { describe, expect, it } from 'vitest';

import { formatDate, formatDateTime, formatDecimal, formatLongDay, formatTime, toDate } from './dates';

const now = new Date(2026, 11, 27, 12, 0);

describe('one date and one time format per language', () => {
  it.each([
    // value, options, English, Polish
    ['2026-12-05', { now }, '5 Dec', '05.12'],
    ['2026-12-05', { year: true, now }, '5 Dec 2026', '05.12.2026'],
    ['2025-03-09', { now }, '9 Mar 2025', '09.03.2025'],
    ['2026-12-27', { weekday: true, now }, 'Sun 27 Dec', 'nd 27.12'],
    [new Date(2026, 0, 1, 23, 59).getTime(), { now }, '1 Jan', '01.01'],
  ] as const)('%s %o', (value, options, en, pl) => {
    expect(formatDate(value, options, 'en')).toBe(en);
    expect(formatDate(value, options, 'pl')).toBe(pl);
  });

  it('reads a bare day as that day wherever the computer is', () => {
    // A front matter date never moves to the day before by a time zone.
    expect(toDate('2026-12-05')?.getDate()).toBe(5);
    expect(toDate('2026-02-30')).toBeNull();
  });

  it('shows times in 24 hours, and date with time joined', () => {
    const at = new Date(2026, 11, 5, 9, 5);
    expect(formatTime(at)).toBe('09:05');
    expect(formatDateTime(at, { now }, 'en')).toBe('5 Dec, 09:05');
    expect(formatDateTime(at, { year: true }, 'pl')).toBe('05.12.2026, 09:05');
    expect(formatLongDay('2026-12-27', 'en')).toMatch(/^Sunday,? 27 December$/);
    expect(formatLongDay('2026-12-27', 'pl')).toBe('Niedziela, 27 grudnia');
  });

  it.each([['soon'], [''], [Number.NaN], [null], [undefined]])('leaves %s, which is no date, as given', (value) => {
    const shown = typeof value === 'string' ? value : '';
    expect(formatDate(value)).toBe(shown);
    expect(formatTime(value)).toBe(shown);
    expect(formatDateTime(value)).toBe(shown);
  });

  it('writes decimals with the decimal sign of the language', () => {
    expect(formatDecimal(0.862, 2, 'pl')).toBe('0,86');
    expect(formatDecimal(0.862, 2, 'en')).toBe('0.86');
    expect(formatDecimal('0.9', 1, 'pl')).toBe('0,9');
    expect(formatDecimal(Number.NaN, 2, 'en')).toBe('–');
    expect(formatDecimal('', 2, 'en')).toBe('–');
  });
});

// Dates are formatted here only: any other place that builds a date or a
// time of day from its parts, or asks the platform for a date format,
// would bring back a second format.
describe('no other date formatting in the front end', () => {
  const root = new URL('..', import.meta.url).pathname;
  const OWN = new Set(['shared/dates.ts', 'shared/core/i18n.ts', 'shared/core/formatters.ts']);
  // The report schedule reads the calendar of the report zone through the
  // platform (never shown as such: its days go through the helpers).
  const CALENDAR = new Set(['dashboard/portal/portal.ts']);
  const PATTERNS: [string, RegExp][] = [
    ['a platform date format', /Intl\.DateTimeFormat\s*\(|toLocale(Date|Time)?String\s*\(/],
    // "5.12", "12/5", "5.12.2026" from a Date's parts (stored "YYYY-MM-DD"
    // days are data, not shown, and not matched).
    [
      'a date built from its parts',
      /\$\{[^}]*get(UTC)?(Date|Month)\(\)[^}]*\}[./]|[./]\$\{[^}]*get(UTC)?(Month|FullYear)\(\)/,
    ],
    ['a time built from its parts', /get(UTC)?Hours\(\)[^}]*\}:/],
  ];

  function sources(folder: string): string[] {
    return readdirSync(folder).flatMap((name) => {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) return sources(path);
      return /\.tsx?$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
    });
  }

  it('finds none', () => {
    const found: string[] = [];
    for (const path of sources(root)) {
      const name = relative(root, path);
      if (OWN.has(name)) continue;
      readFileSync(path, 'utf8')
        .split('\n')
        .forEach((line, index) => {
          for (const [what, pattern] of PATTERNS) {
            if (what === 'a platform date format' && CALENDAR.has(name)) continue;
            if (pattern.test(line)) found.push(`${name}:${index + 1}: ${what}`);
          }
        });
    }
    expect(found).toEqual([]);
  });
});
