import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

type Reminders = typeof import('./pm_reports');
type Decisions = typeof import('./decision_today');
let reminders: Reminders;
let decisions: Decisions;

beforeEach(async () => {
  freshPage('en');
  reminders = await import('./pm_reports');
  decisions = await import('./decision_today');
});

// Week 2026-W51: reminder Thu 17 Dec 12:00, deadline Fri 18 Dec 12:00 (Warsaw, UTC+1).
const report = (recipients: unknown[]) => ({
  cloudId: 7,
  path: '/w/P',
  report: {
    project: { name: 'P' },
    week: '2026-W51',
    reminderAt: '2026-12-17T11:00:00Z',
    deadline: '2026-12-18T11:00:00Z',
    recipients,
    thisWeek: { week: '2026-W51', state: 'draft', revision: 1 },
    can: { send: true },
  },
});
const someone = [{ group: { id: 1, name: 'G' }, recipient: { userId: 2, name: 'Ewa' }, since: '2026-01-01T00:00:00Z' }];

describe('report reminders', () => {
  it('none before Thursday noon or without recipients; due, with a draft, late', () => {
    expect(reminders.reminderItems([report(someone)], Date.parse('2026-12-17T10:59:00Z'))).toEqual([]);
    expect(reminders.reminderItems([report([])], Date.parse('2026-12-17T11:00:00Z'))).toEqual([]);
    const [due] = reminders.reminderItems([report(someone)], Date.parse('2026-12-17T11:00:00Z'));
    expect(due).toMatchObject({
      key: 'pm-report:7:2026-W51',
      kind: 'due',
      target_kind: 'inbox',
      day_offset: 1,
      overdue: false,
      project_path: '/w/P/_project.md',
      meta_msg: { key: 'pmReport.metaDue' },
    });
    localStorage.setItem('mvl.pmDraft:7:2026-W51', JSON.stringify({ status: 'at_risk', reason: 'late photos' }));
    expect(reminders.reminderItems([report(someone)], Date.parse('2026-12-17T12:00:00Z'))[0].meta_msg.key).toBe(
      'pmReport.metaDraft',
    );
    const [late] = reminders.reminderItems([report(someone)], Date.parse('2026-12-18T11:00:01Z'));
    expect(late).toMatchObject({ overdue: true, meta_msg: { key: 'pmReport.metaLate' } });
  });
});

describe('decision requests on Today', () => {
  it('sorts requests into waiting, answered since the window and to me', () => {
    const base = {
      revision: 2,
      title: 'Zakup serwera',
      project: { id: 5, name: 'P' },
      createdAt: '2026-12-18T09:00:00Z',
      requester: { name: 'Marek' },
      addressee: { userId: 2, name: 'Ewa' },
    };
    const fromMe = [
      { ...base, id: 1, status: 'open', amount: '12000.00' },
      { ...base, id: 2, status: 'answered', answeredAt: '2026-12-19T08:00:00Z', answer: 'Yes' },
      { ...base, id: 3, status: 'accepted', answeredAt: '2026-12-01T08:00:00Z' },
    ];
    const items = decisions.decisionTodayItems(
      fromMe,
      [{ ...base, id: 4, status: 'open' }],
      Date.parse('2026-12-10T00:00:00Z'),
      [{ cloud_id: 5, path: '/w/P/' }],
      Date.parse('2026-12-19T10:00:00Z'),
    );
    expect(items.waiting).toMatchObject([
      {
        key: 'decision:1',
        kind: 'review',
        target_kind: 'project',
        project_path: '/w/P/_project.md',
        day_offset: -1,
        title: 'Ewa decides: Zakup serwera, 12,000\u00a0PLN',
      },
    ]);
    expect(items.answered.map((i) => i.key)).toEqual(['decision-answer:2:2']);
    expect(items.answered[0]).toMatchObject({
      kind: 'comment',
      meta: '“Yes”',
      ts: Date.parse('2026-12-19T08:00:00Z') / 1000,
    });
    expect(items.toMe).toMatchObject([
      {
        key: 'decision-to-me:4',
        target_kind: 'inbox',
        project_path: '',
        meta_msg: { key: 'decision.toMeMeta', args: { name: 'Marek' } },
      },
    ]);
  });
});
