import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage } from './testing/fakes';

type Api = typeof import('./texts') & typeof import('./labels') & typeof import('./api/kwel');

let api: Api;

beforeEach(async () => {
  freshPage('en');
  api = { ...(await import('./texts')), ...(await import('./labels')), ...(await import('./api/kwel')) };
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const NOW = Date.UTC(2025, 5, 10, 12, 0, 0);
const nowSecs = NOW / 1000;

describe('relativeTime', () => {
  it.each([
    [0, ''],
    [null, ''],
    [undefined, ''],
    [nowSecs - 59, 'just now'],
    [nowSecs + 30, 'just now'],
    [nowSecs - 60, '1 min ago'],
    [nowSecs - 3599, '59 min ago'],
    [nowSecs - 3600, '1 h ago'],
    [nowSecs - 86_399, '23 h ago'],
    [nowSecs - 86_400 * 1.5, 'yesterday'],
    [nowSecs - 86_400 * 2, '2 days ago'],
    [nowSecs - 86_400 * 6, '6 days ago'],
    // From a week on, the day itself.
    [nowSecs - 86_400 * 7, '3 Jun'],
    [nowSecs - 86_400 * 375, '31 May 2024'],
  ])('of %j', (seconds, expected) => {
    expect(api.relativeTime(seconds, NOW)).toBe(expected);
  });

  it('writes the day in the date format of Polish', async () => {
    freshPage('pl');
    const texts = await import('./texts');
    expect(texts.relativeTime(nowSecs - 86_400 * 2, NOW)).toBe('2 dni temu');
    expect(texts.relativeTime(nowSecs - 86_400 * 375, NOW)).toBe('31.05.2024');
  });

  it('takes milliseconds in relativeTimeMs', () => {
    expect(api.relativeTimeMs((nowSecs - 120) * 1000 + 999, NOW)).toBe('2 min ago');
    expect(api.relativeTimeMs(null, NOW)).toBe('');
  });
});

describe('daysUntil', () => {
  it('counts whole days rounded up, and null for no date or a bad one', () => {
    expect(api.daysUntil('2025-06-12T12:00:00Z', NOW)).toBe(2);
    expect(api.daysUntil('2025-06-11T13:00:00Z', NOW)).toBe(2);
    expect(api.daysUntil('2025-06-09T12:00:00Z', NOW)).toBe(-1);
    expect(api.daysUntil('', NOW)).toBeNull();
    expect(api.daysUntil(null, NOW)).toBeNull();
    expect(api.daysUntil('next week', NOW)).toBeNull();
  });
});

describe('worded and localizeDayItem', () => {
  it('uses the catalogue text of a known key with its arguments', () => {
    expect(api.worded({ key: 'time.minutesAgo', args: { n: 3 } }, 'fallback')).toBe('3 min ago');
  });

  it('falls back for no message, an unknown key, or the placeholder of a missing text', () => {
    expect(api.worded(null, 'fallback')).toBe('fallback');
    expect(api.worded({ key: 'today.nothing' }, 'fallback')).toBe('fallback');
    expect(api.worded({ key: 'time' }, 'fallback')).toBe('fallback');
  });

  it('localizes the titles and meta lines of every list of the day overview', () => {
    const overview = api.localizeDayOverview({
      now: [{ title: 'raw', title_msg: { key: 'time.justNow' }, meta: 'm' }],
      week: [{ title: 't', meta: 'raw', meta_msg: { key: 'time.hoursAgo', args: { n: 2 } } }],
      since: [],
      waiting_on: [{ title: 'kept' }],
      day: 'Tuesday',
    });
    expect(overview.now?.[0]).toMatchObject({ title: 'just now', meta: 'm' });
    expect(overview.week?.[0]).toMatchObject({ title: 't', meta: '2 h ago' });
    expect(overview.waiting_on?.[0]).toMatchObject({ title: 'kept', meta: '' });
    expect(overview.beyond).toBeUndefined();
    expect(overview.day).toBe('Tuesday');
  });

  it('localizes the one item beyond the week and leaves a null one alone', () => {
    const overview = api.localizeDayOverview({ beyond: { title: 'raw', title_msg: { key: 'time.yesterday' } } });
    expect(overview.beyond).toMatchObject({ title: 'yesterday', meta: '' });
    expect(api.localizeDayOverview({ beyond: null }).beyond).toBeNull();
  });
});

describe('judgement answers', () => {
  it('trusts a decision at a confidence of 0.7 or more', () => {
    expect(api.KWEL_MIN_CONFIDENCE).toBe(0.7);
    expect(api.isConfident({ confidence: 0.7 })).toBe(true);
    expect(api.isConfident({ confidence: 0.69 })).toBe(false);
    expect(api.isConfident({ confidence: '0.9' })).toBe(false);
    expect(api.isConfident(null)).toBe(false);
  });

  it('reads the judgement error codes, raw or with a detail', () => {
    expect(api.kwelErrorCode('rate_limited')).toBe('rate_limited');
    expect(api.kwelErrorCode('kwel_unavailable: 503')).toBe('kwel_unavailable');
    expect(api.kwelErrorCode('outside_workspace')).toBeNull();
    expect(api.kwelErrorCode({})).toBeNull();
  });
});

describe('labels', () => {
  it('labels file statuses, with the status itself or "no status" otherwise', () => {
    expect(api.fileStatusLabel('review')).toBe('In review');
    expect(api.FILE_STATUS_LABEL.stale).toBe('Stale');
    expect(api.fileStatusLabel('on-hold')).toBe('On hold');
    expect(api.fileStatusLabel('custom')).toBe('custom');
    expect(api.fileStatusLabel(null)).toBe('No status');
    expect(api.fileStatusLabel('')).toBe('No status');
  });

  it('gives project statuses their labels and badge classes, and the portal choices in order', () => {
    expect(api.PROJECT_STATUS['on-hold']).toMatchObject({ label: 'On hold', cls: 'b-amber' });
    expect(api.BACKEND_OPTIONS.map((option) => option.labelKey)).toEqual([
      'backend.portalProduction',
      'backend.staging',
      'backend.production',
      'backend.portalStaging',
    ]);
    expect(api.BACKEND_OPTIONS[0].label).toBe('Portal (production)');
  });
});
