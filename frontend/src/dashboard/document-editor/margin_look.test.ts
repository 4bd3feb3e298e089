import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';
import type { KnowledgeCandidate } from '../../shared/api/margin';
import type { MarginItem, MarginRow, Resolution } from './margin_rules';

let look: typeof import('./margin_look');

beforeEach(async () => {
  freshPage('en');
  look = await import('./margin_look');
});

const card: KnowledgeCandidate = {
  id: 'K-5',
  kind: 'card',
  title: 'Laptop on the first day',
  text: 'New people get a laptop on day one.',
  source: 'Procedury',
  author: null,
  approvedBy: null,
  governed: false,
  date: null,
  origin: null,
  collectionId: 7,
};
const row = (item: MarginItem | null, res: Resolution | null = null, phase: MarginRow['phase'] = null): MarginRow => ({
  n: 2,
  hash: 'h',
  item,
  res,
  phase,
});
const conflict: MarginItem = { kind: 'conflict', cand: card, confidence: 0.92 };

describe('how a row reads', () => {
  it('gives each resolution of a conflict its pill and tone', () => {
    const cases: [Resolution | null, string, string][] = [
      [null, 'contradicts', 'crit'],
      [{ kind: 'fixed', before: 'x' }, 'fixed', 'ok'],
      [{ kind: 'reported', file: 'f.md', hash: 'a', shared: false }, 'reported, not shared', 'mute'],
      [{ kind: 'reported', file: 'f.md', hash: 'a', shared: true }, 'reported', 'acc'],
      [{ kind: 'sent', reportId: 4 }, 'reported', 'acc'],
      [{ kind: 'kept' }, 'exception', 'mute'],
    ];
    for (const [res, pill, tone] of cases) {
      const shown = look.rowLook(row(conflict, res), 'org');
      expect([res?.kind ?? 'open', shown.pill, shown.tone]).toEqual([res?.kind ?? 'open', pill, tone]);
    }
    expect(look.rowLook(row(conflict), 'org').title).toBe('Contradicts card K-5 “Laptop on the first day”');
  });

  it('titles facts by plan and digits, and says what a saved fact became', () => {
    const fact = (statement: string): MarginItem => ({ kind: 'fact', statement });
    expect(look.rowLook(row(fact('Costs grew by 12%')), 'free').title).toBe('A figure worth saving');
    expect(look.rowLook(row(fact('Costs grew')), 'free').title).toBe('A fact worth saving');
    expect(look.rowLook(row(fact('Costs grew by 12%')), 'org').title).toBe("A fact for your company's knowledge");
    const saved = row(fact('Costs grew'), { kind: 'saved', decision: 'share', file: 'f.md', hash: 'a', shared: false });
    expect([look.rowLook(saved, 'free').pill, look.rowLook(saved, 'free').tone]).toEqual(['saved in project', 'ok']);
    expect(look.resolutionText(saved, 'free')).toBe('Saved in the project’s knowledge, not shared.');
    expect(look.resolutionText(row({ kind: 'task', text: 'T' }, { kind: 'added', line: 4, text: 'T' }), 'free')).toBe(
      'Added to TASKS.md, line 4.',
    );
  });

  it('counts the open rows per kind in the summary, and reads the idle row', () => {
    const rows = [
      row(conflict),
      row(conflict, { kind: 'kept' }),
      row({ kind: 'task', text: 'T' }),
      row({ kind: 'opinion' }),
    ];
    expect(look.summaryChips(rows).map((chip) => chip.text)).toEqual(['1 contradiction', '1 task']);
    expect(look.phaseText({ ...row(null, null, 'idle'), n: 5 }, 'org')).toBe(
      'Paragraphs are checked a moment after you stop typing; a new one would be ¶5. ' +
        "Contradictions with your company's cards show first.",
    );
  });
});
