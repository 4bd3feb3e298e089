import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../testing/fakes';

type Reports = typeof import('./ReportsView');
let reports: Reports;
let t: (key: string, args?: Record<string, unknown>) => string;

beforeEach(async () => {
  freshPage('en');
  reports = await import('./ReportsView');
  t = (await import('../../shared/core')).translate;
});

const NOW = Date.parse('2026-12-18T12:00:00Z');
const daysAgo = (n: number) => new Date(NOW - n * 86_400_000).toISOString();

describe('the manager overview', () => {
  it('counts a manager only with groups', () => {
    expect(reports.isManager({ groups: [{ name: 'A' }] })).toBe(true);
    expect(reports.isManager({ groups: [] })).toBe(false);
    expect(reports.isManager(null)).toBe(false);
  });

  it('leaves zero counts out and does not count a paused week as stale', () => {
    const line = reports.portfolioLine({
      projects: [
        { id: 1, name: 'A', assessment: { thisWeek: 'sent', last: { status: 'on_track', sentAt: daysAgo(1) } } },
        { id: 2, name: 'B', assessment: { thisWeek: 'paused', last: { status: 'at_risk', sentAt: daysAgo(8) } } },
        { id: 3, name: 'C', assessment: { thisWeek: 'awaiting', last: { status: 'at_risk', sentAt: daysAgo(9) } } },
        { id: 4, name: 'D', assessment: null },
      ],
    }, t, NOW);
    expect(line).toBe('4 projects · 1 on track · 2 at risk · 1 without assessment · 1 not assessed for over a week');
  });

  it('names the teams', () => {
    expect(reports.teamsPhrase(['Komunikacja'], t)).toBe('team Komunikacja');
    expect(reports.teamsPhrase(['A', 'B'], t)).toBe('teams A and B');
  });
});
