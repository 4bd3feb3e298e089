import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

type Portal = typeof import('./portal');

let portal: Portal;
const zone = process.env.TZ;

beforeEach(async () => {
  freshPage('en');
  portal = await import('./portal');
});

afterEach(() => {
  process.env.TZ = zone;
});

describe('portal errors', () => {
  it('reads the code and its detail', () => {
    expect(portal.portalErrorCode('Forbidden:not_pm')).toBe('not_pm');
    expect(portal.portalErrorCode('Conflict:stale_revision {"thisWeek":{"revision":3}}')).toBe('stale_revision');
    expect(portal.portalErrorDetail('Conflict:stale_revision {"thisWeek":{"revision":3}}')).toEqual({
      thisWeek: { revision: 3 },
    });
    expect(portal.portalErrorDetail('Conflict:stale_revision {broken}')).toBeNull();
    expect(portal.portalErrorCode('API error: 502')).toBe('API error: 502');
    expect(portal.portalErrorCode(new Error('offline'))).toBe('offline');
  });

  it('maps report and decision codes, common texts and unmapped ones', () => {
    expect(portal.reportErrorText('not_pm')).toBe("Only the project's PM sends the assessment.");
    expect(portal.decisionErrorText('undo_expired')).toBe('It is too late to undo this decision.');
    expect(portal.reportErrorText('Unauthorized')).toBe('Your session has expired. Sign in again.');
    const warn = console.warn;
    console.warn = () => {};
    expect(portal.decisionErrorText('weird')).toBe('Something went wrong. Try again.');
    console.warn = warn;
  });
});

describe('action ids', () => {
  it('reuses the id of a timed-out request and makes a new one after an edit', () => {
    const pending = new portal.PendingAction();
    const first = JSON.stringify({ action: 'send', reason: 'ok', actionId: '' });
    const id = pending.idFor(first);
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    pending.settle(id, first, 'unknown');
    expect(pending.idFor(first)).toBe(id);
    const edited = JSON.stringify({ action: 'send', reason: 'edited', actionId: '' });
    expect(pending.idFor(edited)).not.toBe(id);
    pending.settle(id, first, 'stale_revision');
    expect(pending.idFor(first)).not.toBe(id);
  });

  it('keeps a client request id after a lost answer, not after a refusal', () => {
    expect(portal.keepsClientRequestId(null)).toBe(true);
    expect(portal.keepsClientRequestId('unknown')).toBe(true);
    expect(portal.keepsClientRequestId('offline')).toBe(true);
    expect(portal.keepsClientRequestId('idempotency_conflict')).toBe(true);
    expect(portal.keepsClientRequestId('addressee_not_allowed')).toBe(false);
    expect(portal.keepsClientRequestId('API error: 500')).toBe(true);
  });
});

describe('report weeks in the report zone', () => {
  it.each(['UTC', 'Asia/Tokyo'])('under TZ=%s', async (tz) => {
    process.env.TZ = tz;
    freshPage('en');
    const p: Portal = await import('./portal');
    // Sunday 3 January 2027 belongs to the last week of 2026.
    expect(p.reportWeekOf(Date.parse('2027-01-03T12:00:00+01:00')).week).toBe('2026-W53');
    const week = p.reportWeekOf(Date.parse('2026-12-09T10:00:00Z'));
    expect(week.week).toBe('2026-W50');
    expect(new Date(week.reminderAt).toISOString()).toBe('2026-12-10T11:00:00.000Z');
    expect(new Date(week.deadline).toISOString()).toBe('2026-12-11T11:00:00.000Z');
    // Summer time: Warsaw is two hours ahead.
    expect(new Date(p.reportWeekOf(Date.parse('2026-07-01T08:00:00Z')).deadline).toISOString()).toBe(
      '2026-07-03T10:00:00.000Z',
    );
    const report = {
      thisWeek: { state: 'draft' },
      reminderAt: '2026-12-10T11:00:00Z',
      deadline: '2026-12-11T11:00:00Z',
    };
    expect(p.reminderPhase(report, Date.parse('2026-12-10T10:59:00Z'))).toBeNull();
    expect(p.reminderPhase(report, Date.parse('2026-12-10T11:00:00Z'))).toBe('due');
    expect(p.reminderPhase(report, Date.parse('2026-12-11T11:00:01Z'))).toBe('late');
    expect(p.reminderPhase({ ...report, thisWeek: { state: 'sent' } }, Date.parse('2026-12-11T12:00:00Z'))).toBeNull();
    expect(p.zoneStamp('2026-12-11T11:00:00Z')).toBe('Fri 11 Dec, 12:00');
    expect(p.shortDate('2026-03-05')).toBe('5 Mar');
    expect(p.weekLabel('2026-W05')).toBe('week 5');
  });
});

describe('amounts', () => {
  it.each([
    ['1 234,5 zł', 'pl', '1234.50'],
    ['400,5 zł', 'pl', '400.50'],
    ['12,000', 'en', '12000.00'],
    ['007 PLN', 'en', '7.00'],
    ['', 'en', null],
    ['12.345', 'en', 'invalid'],
    ['12.345', 'pl', 'invalid'],
    ['1234567890123', 'en', 'invalid'],
    ['12a', 'pl', 'invalid'],
  ] as const)('normalises %j in %s', (input, locale, expected) => {
    expect(portal.normaliseAmount(input, locale)).toBe(expected);
  });

  it('shows amounts in both languages', () => {
    expect(portal.formatAmount('12345.00', null, 'pl')).toBe('12\u00a0345\u00a0zł');
    expect(portal.formatAmount('400.50', 'PLN', 'pl')).toBe('400,50\u00a0zł');
    expect(portal.formatAmount('1234.00', 'EUR', 'pl')).toBe('1234\u00a0EUR');
    expect(portal.formatAmount('12345.00', null, 'en')).toBe('12,345\u00a0PLN');
    expect(portal.formatAmount('400.50', 'EUR', 'en')).toBe('400.50\u00a0EUR');
  });
});

describe('file sizes', () => {
  it.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [20_000, '20 KB'],
    [3_145_728, '3.0 MB'],
  ])('of %d bytes', (bytes, text) => {
    expect(portal.fileSize(bytes, 'en')).toBe(text);
  });

  it('uses the Polish decimal comma', () => {
    expect(portal.fileSize(1536, 'pl')).toBe('1,5 KB');
  });

  it('make no number formatter per size or amount', () => {
    portal.fileSize(1536, 'pl');
    portal.formatAmount('400.50', 'EUR', 'en');
    const made = vi.spyOn(Intl, 'NumberFormat');
    for (let i = 0; i < 100; i += 1) {
      portal.fileSize(1536 + i, 'pl');
      portal.formatAmount(`${400 + i}.50`, 'EUR', 'en');
    }
    expect(made).not.toHaveBeenCalled();
    made.mockRestore();
  });
});

describe('the glimpse of a team project', () => {
  it('lists its folders and their files in natural order, the root first', async () => {
    const { groupFiles } = await import('./GlimpseView');
    const names = ['notes/notatka-10.md', 'notes/notatka-2.md', 'b.md', 'deliverables-10/x.md', 'deliverables-2/y.md'];
    const groups = groupFiles(names.map((relPath) => ({ relPath }) as Parameters<typeof groupFiles>[0][number]));
    expect(groups.map((group) => [group.key, group.files.map((file) => file.relPath)])).toEqual([
      ['', ['b.md']],
      ['deliverables-2/', ['deliverables-2/y.md']],
      ['deliverables-10/', ['deliverables-10/x.md']],
      ['notes/', ['notes/notatka-2.md', 'notes/notatka-10.md']],
    ]);
  });
});
