import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

type Today = typeof import('./today');
type Background = typeof import('./background');
let today: Today;
let bg: Background;

beforeEach(async () => {
  freshPage('en');
  today = await import('./today');
  bg = await import('./background');
});

const item = (over: Partial<import('./today').TodayItem>): import('./today').TodayItem => ({
  key: 'k',
  kind: 'due',
  title: 't',
  project: 'P',
  project_path: '/w/P/_project.md',
  target_kind: 'task',
  target_path: '',
  overdue: false,
  ...over,
});

describe('visit window', () => {
  it('keeps the window on a revisit at 29 min and moves it at 30 min', () => {
    const left = 1_000_000_000_000;
    const stored = { lastSeen: left, mark: left - 5 * 3_600_000 };
    expect(today.revisit(stored, left + 29 * 60_000).mark).toBe(stored.mark);
    expect(today.revisit(stored, left + 30 * 60_000).mark).toBe(left);
    expect(today.revisit(null, left)).toEqual({ lastSeen: left, mark: 0 });
    expect(today.parseVisitMark({ lastSeen: 1, mark: '2' })).toBeNull();
    expect(today.sinceInstant({ lastSeen: left, mark: 0 }, left)).toBe(left - today.WINDOW_MS);
  });
});

describe('Now', () => {
  const review = item({ key: 'r', kind: 'review', target_kind: 'file', target_path: '/w/P/plan.md' });
  const agent = (prompt: string) =>
    item({ key: 'agent:1', kind: 'agent', target_kind: 'agent', task_text: prompt, project_path: '/w/P/_project.md/' });

  it('pairs a review with the agent that names its file as a whole word', () => {
    const merged = today.mergeNow([[review], [agent('Do you want to make this edit to plan.md?')]], new Set());
    expect(merged.map((i) => i.key)).toEqual(['r']);
    expect(merged[0].linked?.key).toBe('agent:1');
    expect(
      today.mergeNow([[review], [agent('Do you want to make this edit to myplan.md?')]], new Set()).map((i) => i.key),
    ).toEqual(['r', 'agent:1']);
    expect(today.mergeNow([[review], [agent('edit to plan.md?')]], new Set(['r|agent:1'])).length).toBe(2);
  });

  it('drops repeated keys and orders by kind, offset, date and Polish collation', () => {
    const merged = today.mergeNow(
      [
        [
          item({ key: 'a', kind: 'comment', title: 'x' }),
          item({ key: 'b', kind: 'review', title: 'b', date: null }),
          item({ key: 'c', kind: 'review', title: 'c', date: '2026-01-02' }),
          item({ key: 'd', title: 'Łódź', day_offset: 1 }),
          item({ key: 'e', title: 'Zebra', day_offset: 1 }),
          item({ key: 'f', title: 'z', day_offset: -2 }),
        ],
        [item({ key: 'a', kind: 'due' })],
      ],
      new Set(),
    );
    expect(merged.map((i) => i.key)).toEqual(['f', 'd', 'e', 'c', 'b', 'a']);
  });
});

describe('pick', () => {
  it('cuts a long candidate text to 300 characters ending in an ellipsis', () => {
    const [first] = today.pickCandidates([
      item({ key: 'x', title: 'a'.repeat(301), project: '', kind: 'comment' }),
      item({ key: 'y' }),
    ]);
    expect([...first.text].length).toBe(300);
    expect(first.text.endsWith('…')).toBe(true);
    expect(today.pickCandidates([item({})])).toEqual([]);
  });

  it.each([
    ['Marek', 'Marka'],
    ['Piotr', 'Piotra'],
    ['Ewa', 'Ewy'],
    ['Kinga', 'Kingi'],
    ['Kasia', 'Kasi'],
    ['Paweł', 'Pawła'],
    ['Roger', null],
    ['Jo', null],
    ['marek', null],
  ])('genitive of %s', (name, gen) => {
    expect(today.polishGenitive(name)).toBe(gen);
  });

  it('lower-cases a decision title and keeps its amount', () => {
    expect(today.decisionWhat('Zakup serwera: 12 000,00 zł')).toBe('zakup serwera 12 000,00 zł');
  });

  it('accepts a confident pick of a candidate only', () => {
    expect(today.acceptPick({ confidence: 0.7, result: { pick: 'a', reason: 'oldest' } }, ['a'])).toEqual({
      key: 'a',
      reason: 'oldest',
    });
    expect(today.acceptPick({ confidence: 0.69, result: { pick: 'a' } }, ['a'])).toBeNull();
    expect(today.acceptPick({ confidence: 0.9, result: { pick: 'b', reason: 'x' } }, ['a'])).toBeNull();
  });
});

describe('background texts', () => {
  it('words the next run', () => {
    const now = new Date(2026, 11, 19, 8, 0).getTime();
    expect(bg.nextRunText(now / 1000 + 45 * 60, now)).toBe('in 45 minutes');
    expect(bg.nextRunText(now / 1000 - 20, now)).toBe('in 0 minutes');
    expect(bg.nextRunText(now / 1000 + 95 * 60, now)).toBe('today at 09:35');
    expect(bg.nextRunText(now / 1000 - 60 * 60, now)).toBe('today at 07:00');
    expect(bg.nextRunText(new Date(2026, 11, 20, 9, 0).getTime() / 1000, now)).toBe('tomorrow at 09:00');
    expect(bg.nextRunText(new Date(2026, 11, 5, 9, 0).getTime() / 1000, now)).toBe('5 Dec, 09:00');
    expect(bg.nextRunText(null, now)).toBeNull();
    expect(bg.nextRunText(0, now)).toBeNull();
  });

  it('pauses the label and adds the reason note for a rate limit', () => {
    const status = { enabled: false, mode: 'kwel' as const, reason: 'rate_limited', dailyLimit: 2000, usedToday: 12 };
    expect(bg.accountLabel(null, status)).toBe('Background analysis: Kwel paused');
    expect(bg.reasonNote(status)).toContain('Your agent judges in the meantime.');
    expect(bg.usageText(status)).toBeNull();
    expect(bg.usageText({ ...status, enabled: true })).toBe('12 of 2000 today');
  });

  it('says Kwel is not available where the settings say so, not that it is paused', () => {
    const status = { enabled: false, mode: 'kwel' as const, reason: 'kwel_unavailable' };
    expect(bg.accountLabel(null, status)).toBe('Background analysis: Kwel not available');
    expect(bg.reasonNote(status)).toContain('not available');
  });
});

describe('pick sentence and placement', () => {
  it('uses the genitive only in Polish', async () => {
    const request = item({
      key: 'decision-to-me:1',
      kind: 'review',
      title: 'Zakup serwera: 12 000,00 zł',
      meta_msg: { key: 'decision.toMeMeta', args: { name: 'Marek' } },
    });
    expect(today.pickSentence(request, 'en')).toBe('Marek asks you to decide: zakup serwera 12 000,00 zł');
    freshPage('pl');
    const pl = await import('./today');
    expect(pl.pickSentence(request, 'pl')).toBe('decyzja dla Marka: zakup serwera 12 000,00 zł');
    expect(pl.pickSentence({ ...request, meta_msg: { key: 'decision.toMeMeta', args: { name: 'Roger' } } }, 'pl')).toBe(
      'Roger prosi o decyzję: zakup serwera 12 000,00 zł',
    );
  });

  it('goes under its row, after the list when hidden by the limit, or nowhere', () => {
    const all = ['a', 'b', 'c', 'd', 'e'].map((key) => item({ key }));
    expect(today.pickPlace({ key: 'e', reason: null }, all.slice(0, 3), all)).toEqual({ at: 'after' });
    expect(today.pickPlace({ key: 'e', reason: null }, all, all)).toEqual({ at: 'row', key: 'e' });
    expect(today.pickPlace({ key: 'z', reason: null }, all, all)).toBeNull();
  });
});
