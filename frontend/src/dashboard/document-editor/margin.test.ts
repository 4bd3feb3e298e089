import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { KnowledgeCandidate } from '../../shared/api/margin';
import type { KwelDecision } from '../../shared/api/kwel';
import { type AssessCalls, type AssessInputs, MarginAssessor } from './margin_assess';
import {
  type MarginRow,
  type ParagraphVerdict,
  type Plan,
  type VerdictCache,
  cardCitation,
  chooseNext,
  classify,
  effectiveMode,
  endsSentence,
  isAssessable,
  marginRows,
  marksOf,
  noteCitation,
  pendingCount,
  plainText,
  rateCheck,
  taskTextOf,
  verdictKey,
  withCitation,
} from './margin_rules';
import { type ParagraphBlock, splitParagraphs } from './paragraphs';

const cand = (id: string, kind: 'card' | 'note', extra: Partial<KnowledgeCandidate> = {}): KnowledgeCandidate => ({
  id,
  kind,
  title: null,
  text: `the text of ${id}`,
  source: 'Procedury',
  author: null,
  approvedBy: null,
  governed: false,
  date: null,
  origin: null,
  collectionId: null,
  ...extra,
});

const para = (i: number) => `Paragraph number ${i} says something long enough to check.`;
const doc = (count: number) => Array.from({ length: count }, (_, i) => para(i + 1)).join('\n\n');

describe('what the margin assesses', () => {
  it('assesses prose, lists and quotes of at least 12 plain characters and 3 words', () => {
    const cases: [string, boolean][] = [
      ['Short one.', false], // under 12 characters
      ['Extraordinarily_long_words', false], // one word
      ['Two wordsthatarelong', false], // two words
      ['Ship it by Friday.', true],
      ['- buy new laptops now', true],
      ['> the board said yes', true],
      ['# A heading with many words', false],
      ['```\ncode with many words\n```', false],
      ['| a | table with words |', false],
      ['**`a`** [b](x) [[c]]', false], // markup alone is not text
      ['[k-1](mvl:card/k-1) [k-2](mvl:card/k-2) yes', false], // citations do not count
    ];
    for (const [text, expected] of cases) {
      expect([text, isAssessable(splitParagraphs(text)[0])]).toEqual([text, expected]);
    }
  });

  it('reads a paragraph as plain text', () => {
    expect(plainText('> ## The **plan** is [here](http://x) and [[Notes/a|the note]] and [[b]] `c`')).toBe(
      'The plan is here and the note and b c',
    );
    expect(plainText('Laptops come on day one [k-7](mvl:card/k-7).')).toBe('Laptops come on day one.');
    expect(plainText('- one\n- two\n1. three')).toBe('one two three');
  });

  it('tells a finished sentence, closing marks after it included', () => {
    const cases: [string, boolean][] = [
      ['It works.', true],
      ['Really?', true],
      ['Wait…', true],
      ['He said “go.”', true],
      ['(See above.)', true],
      ['**Done!**', true],
      ['Not yet', false],
      ['A list:', false],
    ];
    for (const [text, expected] of cases) expect([text, endsSentence(text)]).toEqual([text, expected]);
  });
});

describe('choosing the next paragraph', () => {
  const blocks = splitParagraphs('First paragraph has enough words.\n\nSecond one is still being typed');
  const none = () => false;

  it('holds the live paragraph back 6 s, or 1.5 s once it ends a sentence', () => {
    const live = { n: 2, at: 1000 };
    expect(chooseNext(blocks, live, 1000, none)).toEqual({ block: blocks[0] });
    const onlyLive = (b: ParagraphBlock) => b.n === 1;
    expect(chooseNext(blocks, live, 1000, onlyLive)).toEqual({ wait: 6000 });
    expect(chooseNext(blocks, live, 7000, onlyLive)).toEqual({ block: blocks[1] });
    const ended = splitParagraphs('First paragraph has enough words.\n\nSecond one is now finished.”');
    expect(chooseNext(ended, live, 2000, onlyLive)).toEqual({ wait: 500 });
    expect(chooseNext(blocks, null, 0, () => true)).toBeNull();
  });
});

describe('rate limit', () => {
  it('allows 6 calls in a rolling minute and says when the next fits', () => {
    const cases: [number[], number, number, number | null][] = [
      // stamps, now, cost, wait (null: may run)
      [[], 0, 2, null],
      [[0, 0, 0, 0, 0], 10, 1, null],
      [[0, 0, 0, 0, 0], 10, 2, 59_990],
      [[0, 10, 20, 30, 40, 50], 100, 2, 59_910], // the 2nd oldest must leave
      [[0, 10, 20, 30, 40, 50], 60_000, 1, null], // the oldest left
    ];
    for (const [stamps, now, cost, wait] of cases) {
      const answer = rateCheck(stamps, now, cost);
      expect(answer.ok ? null : answer.wait).toBe(wait);
      if (answer.ok) expect(answer.stamps.length).toBe(stamps.filter((s) => now - s < 60_000).length + cost);
    }
  });
});

describe('classification', () => {
  const block = { hash: 'h1', text: 'Laptops come in the first week of work.' };
  const verdict = (
    relations: [string, string, number][],
    candidates: KnowledgeCandidate[],
    sentence: [string, number] | null = null,
  ): ParagraphVerdict => ({
    sentence: sentence ? { kind: sentence[0], confidence: sentence[1] } : null,
    relations: relations.map(([id, relation, confidence]) => ({ id, relation, confidence })),
    candidates,
  });
  const card = cand('k-1', 'card');
  const note = cand('notes/a.md', 'note');
  const kindOf = (v: ParagraphVerdict, plan: Plan, kept = new Set<string>(), b = block) =>
    classify(v, plan, b, kept)?.kind ?? null;

  it('takes the first rule that matches for the plan', () => {
    const cases: [ParagraphVerdict, Plan, string | null][] = [
      [verdict([['k-1', 'contradicts', 0.9]], [card]), 'org', 'conflict'],
      [verdict([['k-1', 'contradicts', 0.9]], [card], ['fact', 0.9]), 'free', 'fact'], // no card conflicts without a team
      [
        verdict(
          [
            ['notes/a.md', 'contradicts', 0.8],
            ['k-1', 'contradicts', 0.9],
          ],
          [card, note],
        ),
        'free',
        'note',
      ],
      [verdict([['k-1', 'duplicate', 0.9]], [card], ['fact', 0.9]), 'org', 'agrees'],
      [verdict([['k-1', 'duplicate', 0.9]], [card], ['fact', 0.9]), 'free', null], // a known fact is no news
      [verdict([['k-1', 'contradicts', 0.5]], [card], ['task', 0.9]), 'org', 'task'],
      [verdict([['k-1', 'contradicts', 0.5]], [card], ['fact', 0.9]), 'org', 'unchecked'],
      [verdict([], [], ['fact', 0.6]), 'anon', null], // an unsure sentence kind does not count
      [verdict([], [], ['opinion', 0.8]), 'anon', 'opinion'],
      [verdict([['k-9', 'contradicts', 0.9]], [card], ['opinion', 0.8]), 'org', 'opinion'], // no such candidate
    ];
    for (const [v, plan, expected] of cases) expect(kindOf(v, plan)).toBe(expected);
  });

  it('skips a candidate kept as an exception or already cited in the paragraph', () => {
    const v = verdict([['k-1', 'contradicts', 0.9]], [card], ['opinion', 0.8]);
    expect(kindOf(v, 'org', new Set(['h1:k-1']))).toBe('opinion');
    expect(kindOf(v, 'org', new Set(), { hash: 'h1', text: `${block.text} ${cardCitation('k-1')}` })).toBe('opinion');
    const sorted = classify(
      verdict(
        [
          ['k-1', 'contradicts', 0.75],
          ['k-2', 'contradicts', 0.95],
        ],
        [card, cand('k-2', 'card')],
      ),
      'org',
      block,
      new Set(),
    );
    expect(sorted).toMatchObject({ kind: 'conflict', cand: { id: 'k-2' }, confidence: 0.95 });
  });

  it('draws the task text and places a citation', () => {
    expect(taskTextOf('- [ ] TODO: order the new laptops.')).toBe('Order the new laptops');
    expect(taskTextOf('zadanie — zamówić ' + 'x'.repeat(10) + ' ' + 'y'.repeat(200))).toBe(
      `Zamówić ${'x'.repeat(10)}…`,
    );
    expect(withCitation('Laptops come on day one.  ', cardCitation('k 1'))).toEqual({
      text: 'Laptops come on day one [k 1](mvl:card/k%201).',
      selectEnd: 23,
    });
    expect(withCitation('See it', noteCitation('notes/a.MD'))).toEqual({ text: 'See it [[notes/a]]', selectEnd: 6 });
    const cited = `Already ${cardCitation('k-1')}.`;
    expect(withCitation(cited, cardCitation('k-1')).text).toBe(cited);
  });
});

describe('effective mode', () => {
  it('follows the status and the stop state', () => {
    const on = { mode: 'kwel' as const, enabled: true };
    const cases: [Parameters<typeof effectiveMode>[0], 'off' | 'gone' | null, string][] = [
      [null, null, 'off/loud'],
      [{ mode: 'agent', enabled: false }, 'gone', 'agent/loud'],
      [on, null, 'kwel/loud'],
      [on, 'off', 'off/loud'],
      [on, 'gone', 'kwel/quiet'],
      [{ mode: 'kwel', enabled: false, reason: 'kwel_disabled' }, null, 'off/loud'],
      [{ mode: 'kwel', enabled: false, reason: 'no_portal' }, null, 'kwel/quiet'],
      [{ mode: 'kwel', enabled: false, reason: 'notice_pending' }, null, 'kwel/quiet'],
    ];
    for (const [status, stop, expected] of cases) {
      const mode = effectiveMode(status, stop);
      expect(`${mode.mode}/${mode.quiet ? 'quiet' : 'loud'}`).toBe(expected);
    }
  });
});

describe('rows', () => {
  const blocks = splitParagraphs(`${para(1)}\n\n${para(2)}\n\n# Heading\n\n${para(4)} ${cardCitation('k-1')}`);
  const cache: VerdictCache = new Map();
  const card = cand('k-1', 'card');
  cache.set(verdictKey('org', blocks[1].hash), {
    sentence: null,
    relations: [{ id: 'k-1', relation: 'contradicts', confidence: 0.9 }],
    candidates: [card],
  });
  cache.set(verdictKey('org', blocks[0].hash), {
    sentence: { kind: 'fact', confidence: 0.9 },
    relations: [],
    candidates: [],
  });
  const base = {
    blocks,
    plan: 'org' as Plan,
    mode: { mode: 'kwel' as const, quiet: false },
    cache,
    decisions: new Map(),
    citations: [] as never[],
    kept: new Set<string>(),
    live: null,
    edited: false,
  };
  const brief = (rows: MarginRow[]) =>
    rows.map((r) => `${r.n}:${r.item?.kind ?? r.phase}${r.res ? `/${r.res.kind}` : ''}`);

  it('puts open contradictions first and ends with the idle row before the first edit', () => {
    expect(brief(marginRows(base))).toEqual(['2:conflict', '1:fact', '5:idle']);
    const marks = marksOf(marginRows(base), true, 2);
    expect(marks.wavy).toEqual([blocks[1].hash]);
    expect(marks.tones[blocks[1].hash]).toBe('crit');
  });

  it('shows the live paragraph as being checked, and decisions by hash or by citation', () => {
    const citations = [
      {
        item: { kind: 'conflict' as const, cand: card, confidence: 0.9 },
        res: { kind: 'fixed' as const, before: para(4) },
      },
    ];
    const rows = marginRows({ ...base, edited: true, live: { n: 4, at: 0 }, citations });
    expect(brief(rows)).toEqual(['2:conflict', '1:fact', '4:conflict/fixed']);
    const edited = splitParagraphs(`${para(1)}\n\n${para(2)}\n\nNew words typed in here now`);
    expect(brief(marginRows({ ...base, blocks: edited, edited: true, live: { n: 3, at: 0 } }))).toEqual([
      '2:conflict',
      '1:fact',
      '3:thinking',
    ]);
    expect(
      brief(marginRows({ ...base, edited: true, mode: { mode: 'agent', quiet: false }, live: { n: 1, at: 0 } })),
    ).toEqual(['1:queued']);
    expect(brief(marginRows({ ...base, mode: { mode: 'kwel', quiet: true } }))).toEqual(['2:conflict', '1:fact']);
  });
});

describe('assessment on a fake clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const decision = (kind: string, result: unknown, confidence = 0.9): KwelDecision => ({
    kind: kind as KwelDecision['kind'],
    result,
    confidence,
    decisionId: 'd',
  });

  function setUp(text: string, plan: Plan, calls: Partial<AssessCalls> = {}, cache: VerdictCache = new Map()) {
    const asked: string[] = [];
    const stops: string[] = [];
    const full: AssessCalls = {
      candidates: async () => [],
      decide: async (kind, input) => {
        asked.push(`${kind}:${String(input.text).slice(0, 19)}`);
        return kind === 'sentence_kind'
          ? decision(kind, { kind: 'fact' })
          : decision(kind, { relations: [{ id: 'k-1', relation: 'contradicts' }] }, 0.8);
      },
      ...calls,
    };
    const engine = new MarginAssessor({
      ...full,
      now: () => Date.now(),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      cache,
      onVerdict: () => {},
      onStop: (stop) => stops.push(stop),
    });
    const blocks = splitParagraphs(text);
    const inputs: AssessInputs = { file: '/w/p/doc.md', blocks, live: null, plan, on: true, decided: () => false };
    engine.update(inputs);
    return { engine, asked, stops, blocks, cache, inputs };
  }

  it('makes at most 6 calls a minute, 2 per paragraph with candidates', async () => {
    const anon = setUp(doc(10), 'anon');
    await vi.advanceTimersByTimeAsync(59_000);
    expect(anon.asked.length).toBe(6);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(anon.asked.length).toBe(10);
    anon.engine.close();

    const org = setUp(doc(10), 'org', { candidates: async () => [cand('k-1', 'card')] });
    await vi.advanceTimersByTimeAsync(59_000);
    expect(org.asked.filter((a) => a.startsWith('paragraph_check')).length).toBe(3);
    expect(org.asked.length).toBe(6);
    expect(org.cache.get(verdictKey('org', org.blocks[0].hash))?.relations).toEqual([
      { id: 'k-1', relation: 'contradicts', confidence: 0.8 },
    ]);
    org.engine.close();
  });

  it('never assesses or counts the 61st assessable paragraph', async () => {
    const text = `# Title\n\n${doc(61)}\n\nTiny.`;
    const run = setUp(text, 'anon');
    await vi.advanceTimersByTimeAsync(11 * 60_000);
    expect(run.asked.length).toBe(60);
    expect(run.asked.some((a) => a.includes('number 61'))).toBe(false);
    expect(pendingCount(run.blocks, 'anon', run.cache, () => false, null)).toBe(0);
    expect(pendingCount(run.blocks, 'anon', new Map(), () => false, null)).toBe(60);
    run.engine.close();
  });

  it('backs off 60 s after "rate_limited" and stops on other refusals', async () => {
    let refuse = true;
    const run = setUp(doc(2), 'anon', {
      decide: async (kind) => {
        if (refuse) {
          refuse = false;
          throw new Error('rate_limited');
        }
        return decision(kind, { kind: 'opinion' });
      },
    });
    await vi.advanceTimersByTimeAsync(59_000);
    expect(run.cache.size).toBe(0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(run.cache.size).toBe(2);
    run.engine.close();

    for (const [code, stop] of [
      ['kwel_off', 'off'],
      ['kwel_disabled', 'off'],
      ['no_portal', 'gone'],
      ['boom', 'gone'],
    ]) {
      const failing = setUp(doc(1), 'anon', {
        decide: async () => {
          throw new Error(code);
        },
      });
      await vi.advanceTimersByTimeAsync(10);
      expect([code, failing.stops]).toEqual([code, [stop]]);
      failing.engine.close();
    }
  });

  it('reads a malformed answer as no verdict for its paragraph alone', async () => {
    const malformed: unknown[] = [null, 'fact', { result: null }, { result: { kind: 7 }, confidence: 'high' }];
    let n = 0;
    const run = setUp(doc(5), 'org', {
      candidates: async () => [null, { id: 7 }, cand('k-1', 'card'), { id: 'k-2', kind: 'card' }] as never,
      decide: async (kind) => {
        if (kind === 'paragraph_check')
          return {
            result: { relations: [null, 'x', { id: 'k-1', relation: 'contradicts', confidence: 'NaN' }] },
          } as never;
        return (n < malformed.length ? malformed[n++] : decision(kind, { kind: 'fact' })) as KwelDecision;
      },
    });
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(run.stops).toEqual([]);
    const verdicts = run.blocks.map((block) => run.cache.get(verdictKey('org', block.hash)));
    expect(verdicts.map((v) => v?.sentence ?? null)).toEqual([
      null,
      null,
      null,
      null,
      { kind: 'fact', confidence: 0.9 },
    ]);
    for (const verdict of verdicts) {
      expect(verdict?.candidates.map((c) => c.id)).toEqual(['k-1']);
      expect(verdict?.relations).toEqual([{ id: 'k-1', relation: 'contradicts', confidence: 0 }]);
    }
    run.engine.close();
  });

  it('waits for the live paragraph and reuses the page-wide cache', async () => {
    const cache: VerdictCache = new Map();
    const first = setUp(`${para(1)}\n\nStill typing this one`, 'anon', {}, cache);
    first.engine.update({ ...first.inputs, live: { n: 2, at: 0 } });
    await vi.advanceTimersByTimeAsync(5_900);
    expect(first.asked.length).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(first.asked.length).toBe(2);
    first.engine.close();

    const second = setUp(`${para(1)}\n\nStill typing this one`, 'anon', {}, cache);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(second.asked).toEqual([]);
    second.engine.close();
  });
});
