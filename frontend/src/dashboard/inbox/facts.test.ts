import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';
import type { DigestProposalView, SessionFact } from '../../shared/api/review';

let facts: typeof import('./facts');

beforeEach(async () => {
  freshPage('en');
  facts = await import('./facts');
});

const fact = (key: string, decided = false, over: Partial<SessionFact> = {}): SessionFact => ({
  key,
  statement: `fact ${key}`,
  kind: 'fact',
  quote: '',
  sid: 's',
  source: null,
  similar: false,
  duplicate: null,
  corrects: [],
  decision: decided ? { decision: 'keep', file: 'f.md', at: 1, origin: 'single', batch: null } : null,
  ...over,
});
const proposal = (id: string, list: SessionFact[], days = 10): DigestProposalView => ({
  id,
  project: 'P',
  project_shared: true,
  created_secs: 0,
  days_left: days,
  journal: null,
  journal_decision: null,
  suggestions: [],
  facts: list,
});

describe('session facts review', () => {
  it('hides the facts decided when the view opened, keeps later ones', () => {
    const first = [proposal('r1', [fact('a', true), fact('b')]), proposal('r2', [fact('c')], 3)];
    const hidden = facts.decidedFactKeys(first);
    const later = [proposal('r1', [fact('a', true), fact('b', true)]), proposal('r2', [fact('c')], 3)];
    const rows = facts.factRows(later, hidden);
    expect(rows.map(facts.rowKey)).toEqual(['r1:b', 'r2:c']);
    expect(facts.expiryDays(rows)).toBe(3);
    expect(facts.expiryDays(facts.factRows([proposal('r1', [fact('b', true)])], hidden))).toBeNull();
  });

  it('steps the focus to undecided rows and keeps it at a decided end', () => {
    const rows = facts.factRows([proposal('r', [fact('a'), fact('b', true), fact('c'), fact('d', true)])], new Set());
    expect(facts.stepFocus(rows, 0, 1)).toBe(2);
    expect(facts.stepFocus(rows, 2, 1)).toBe(2);
    expect(facts.stepFocus(rows, 2, -1)).toBe(0);
    expect(facts.stepFocus(rows, 0, -1)).toBe(0);
    expect(facts.stepFocus([], 0, 1)).toBe(0);
    expect(facts.focusedIndex(rows, null)).toBe(0);
    expect(facts.focusedIndex(rows, 'r:c')).toBe(2);
  });

  it('words effects and pills by plan and sharing', () => {
    const cases: [Parameters<typeof facts.effectVariant>, string][] = [
      [['share', 'anon', true], 'shareAnon'],
      [['share', 'org', true], 'shareOrg'],
      [['share', 'free', true], 'shareTeam'],
      [['share', 'org', false], 'shareUnshared'],
      [['keep', 'org', true], 'keep'],
    ];
    expect(cases.map(([args]) => facts.effectVariant(...args))).toEqual(cases.map(([, want]) => want));
    expect(facts.pillText('share', 'free', false)).toBe('saved in project');
    expect(facts.pillText('share', 'org', true)).toBe('sent to curator');
    expect(facts.shareLabel('anon')).toBe('Save');
  });

  it('labels correction drops, shortening at a word boundary', () => {
    const long = { id: 'k2', statement: 'The annual report is printed by Drukarnia Nowa in May' };
    const cards = [{ id: 'k1', statement: 'Short one' }, long, { id: 'k3', statement: '' }];
    expect(facts.cardLabel(long)).toBe('The annual report is printed by…');
    expect(facts.cardLabel({ id: 'k', statement: 'x'.repeat(40) })).toBe(`${'x'.repeat(40)}…`);
    expect(cards.map((card) => facts.dropLabel(cards, card))).toEqual([
      'does not correct Short one',
      'does not correct The annual report is printed by…',
      'does not correct k3',
    ]);
    expect(facts.dropLabel([long], long)).toBe('it does not correct it');
    expect(facts.correctsLine(cards.slice(0, 1), 'free')).toBe('Corrects a knowledge card: “Short one”');
  });

  it('maps review keys, ignoring modifiers and typing fields', () => {
    const press = (key: string, target: object | null = { tagName: 'DIV' }, ctrlKey = false) =>
      facts.reviewKey({ key, metaKey: false, ctrlKey, altKey: false, target } as unknown as KeyboardEvent);
    expect(['j', 'K', 'a', 'z', 'r', 'u', 'x'].map((k) => press(k))).toEqual([
      'next',
      'previous',
      'share',
      'keep',
      'reject',
      'undo',
      null,
    ]);
    expect(press('a', { tagName: 'INPUT' })).toBeNull();
    expect(press('a', { tagName: 'DIV', isContentEditable: true })).toBeNull();
    expect(press('a', { tagName: 'DIV' }, true)).toBeNull();
  });

  it('sums up the shared facts', () => {
    expect(facts.handedSummary({ shared: 0, accepted: 0, pending: 0, returned: 0, rejected: 0 })).toBe(
      'You have not shared any facts with the company yet.',
    );
    expect(facts.handedSummary({ shared: 5, accepted: 3, pending: 0, returned: 1, rejected: 1 })).toBe(
      '5 facts shared with the company · 3 accepted, 1 returned, 1 rejected',
    );
  });
});

// The back end writes a session's label in Polish; each page shows it in its
// own language, with the one date format of that language.
describe('the session label', () => {
  const now = new Date(2026, 11, 28, 12, 0);
  it.each([
    ['sesja 04.03 10:00 · Claude Code', 'Session of 4 Mar, 10:00 · Claude Code', 'sesja z 04.03, 10:00 · Claude Code'],
    ['sesja 27.12 09:05 · Codex', 'Session of 27 Dec, 09:05 · Codex', 'sesja z 27.12, 09:05 · Codex'],
    // A day after today was last year's.
    ['sesja 30.12 18:00 · Codex', 'Session of 30 Dec 2025, 18:00 · Codex', 'sesja z 30.12.2025, 18:00 · Codex'],
    ['sesja · Claude Code', 'Session · Claude Code', 'sesja · Claude Code'],
    ['sesja 31.02 10:00 · Codex', 'sesja 31.02 10:00 · Codex', 'sesja 31.02 10:00 · Codex'],
    ['Session of 15 Dec', 'Session of 15 Dec', 'Session of 15 Dec'],
  ])('%s', async (label, english, polish) => {
    expect(facts.sessionLabel(label, now)).toBe(english);
    freshPage('pl');
    const pl: typeof import('./facts') = await import('./facts');
    expect(pl.sessionLabel(label, now)).toBe(polish);
  });
});
