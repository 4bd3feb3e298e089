import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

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

  it('counts each project once, leaves zero counts out and does not count a paused week as stale', () => {
    const line = reports.portfolioLine(
      {
        projects: [
          { id: 1, name: 'A', assessment: { thisWeek: 'sent', last: { status: 'on_track', sentAt: daysAgo(1) } } },
          { id: 2, name: 'B', assessment: { thisWeek: 'paused', last: { status: 'at_risk', sentAt: daysAgo(8) } } },
          { id: 3, name: 'C', assessment: { thisWeek: 'awaiting', last: { status: 'at_risk', sentAt: daysAgo(9) } } },
          { id: 4, name: 'D', assessment: null },
        ],
      },
      t,
      NOW,
    );
    expect(line).toBe('4 projects · 1 on track · 1 at risk · 1 not assessed for over a week · 1 without assessment');
  });

  it('names the teams', () => {
    expect(reports.teamsPhrase(['Komunikacja'], t)).toBe('team Komunikacja');
    expect(reports.teamsPhrase(['A', 'B'], t)).toBe('teams A and B');
  });
});

describe('the manager overview cache', () => {
  const setup = (answers: (() => Promise<unknown>)[]) => {
    const state = { now: 0, scope: '1:5', calls: 0, notified: 0 };
    return import('./manager_overview').then(({ overviewCache }) => ({
      state,
      load: overviewCache({
        fetch: () => answers[state.calls++]!(),
        scope: async () => state.scope,
        now: () => state.now,
        notify: () => {
          state.notified += 1;
        },
      }),
    }));
  };
  const overview = { groups: [{ name: 'Zarząd' }] };

  it('reuses an answer of the same scope for 60 seconds unless forced', async () => {
    const { state, load } = await setup([
      async () => overview,
      async () => overview,
      async () => overview,
      async () => overview,
    ]);
    expect(await load()).toEqual(overview);
    state.now = 59_999;
    await load();
    expect(state.calls).toBe(1);
    state.now = 60_000;
    await load();
    expect(state.calls).toBe(2);
    state.scope = '2:5';
    await load();
    expect(state.calls).toBe(3);
    expect(state.notified).toBe(0);
    await load(true);
    expect(state.calls).toBe(4);
    expect(state.notified).toBe(1);
  });

  it('keeps a failure as no overview, so a non-manager is not asked again at once', async () => {
    const { state, load } = await setup([() => Promise.reject(new Error('offline')), async () => overview]);
    expect(await load()).toBeNull();
    state.now = 30_000;
    expect(await load()).toBeNull();
    expect(state.calls).toBe(1);
    expect(await load(true)).toEqual(overview);
    expect(state.notified).toBe(1);
  });
});

describe('the report card', () => {
  it('joins the history and finds the goal of solo and team snapshots', async () => {
    const card = await import('./ReportCard');
    expect(
      card.historyLine(
        [
          { week: '2026-W50', status: 'on_track', unchanged: true },
          { week: '2026-W49', status: 'blocked' },
        ],
        t('report.historyUnchanged'),
      ),
    ).toBe('week 50 on track (unchanged) · week 49 blocked');
    expect(card.snapshotGoal({ solo: true, goal: ' Raise 20k ', data: { goal: 'other' } })).toBe('Raise 20k');
    expect(card.snapshotGoal({ solo: false, goal: 'solo only', data: { goal: 'Print 500' } })).toBe('Print 500');
    expect(card.snapshotGoal({ solo: false, data: { goal: '  ' } })).toBeNull();
    expect(card.snapshotGoal(null)).toBeNull();
  });
});
