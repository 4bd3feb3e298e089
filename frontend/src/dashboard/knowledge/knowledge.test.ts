import { describe, expect, it } from 'vitest';

import type { SyncedCard } from '../../shared/api/synced_collections';
import {
  type ChatMessage,
  accountPlan,
  askErrorText,
  chatFromStore,
  chatToStore,
  filterCards,
  formatScore,
  historyPairs,
  pageReportErrorText,
  pauseOf,
  pauseWaitMs,
  pausedRetry,
  reportEffect,
  typeChips,
} from './rules';

const card = (over: Partial<SyncedCard>): SyncedCard => ({
  id: 'K-1',
  title: 'Title',
  cardType: 'fact',
  statement: 'S',
  importance: 0.5,
  confidence: 0.9,
  governed: false,
  source: null,
  queries: [],
  section: null,
  path: '/k/K-1.md',
  ...over,
});

describe('plan', () => {
  const identity = (teams: number) => ({
    id: 1,
    email: 'a@b',
    name: null,
    team_id: 0,
    role: null,
    groups: [],
    teams: Array.from({ length: teams }, (_, i) => ({ id: i, name: `T${i}`, slug: `t${i}` })),
  });
  const collection = { team: 'T', name: 'C', collectionId: 1, path: '/k', lastSync: null, cards: [] };
  it('locks a signed-in user without a team even with mirrored collections', () => {
    expect(accountPlan(identity(0), [collection])).toBe('free');
    expect(accountPlan(identity(1), [])).toBe('org');
  });
  it('lets the collections decide without an identity', () => {
    expect(accountPlan(null, [collection])).toBe('org');
    expect(accountPlan(null, [])).toBe('anon');
  });
});

describe('history', () => {
  it('pairs each question with an answer that follows it without error, the last six', () => {
    const messages: ChatMessage[] = [];
    for (let i = 0; i < 8; i += 1) {
      messages.push({ role: 'user', text: `q${i}` }, { role: 'assistant', text: `a${i}` });
    }
    messages.push({ role: 'user', text: 'lost' }, { role: 'assistant', text: 'failed', error: true });
    messages.push({ role: 'user', text: 'alone' });
    const pairs = historyPairs(messages);
    expect(pairs).toHaveLength(6);
    expect(pairs[0]).toEqual(['q2', 'a2']);
    expect(pairs[5]).toEqual(['q7', 'a7']);
  });
});

describe('paused assistant', () => {
  const now = Date.parse('2026-12-27T10:00:00Z');
  it.each([
    ['10 s ahead waits the least', '2026-12-27T10:00:10Z', 15_000],
    ['a minute ahead waits it and a second', '2026-12-27T10:01:00Z', 61_000],
    ['two hours ahead waits the most', '2026-12-27T12:00:00Z', 30 * 60_000],
    ['in the past waits the least', '2026-12-27T09:00:00Z', 15_000],
  ])('a pause %s', (_, until, wait) => {
    const pause = pauseOf(`AssistantUnavailable:${until}`)!;
    expect(pause.until?.toISOString()).toBe(new Date(until).toISOString());
    expect(pauseWaitMs(pause, now)).toBe(wait);
  });
  it('asks a paused assistant again five times, then shows the error', () => {
    const error = 'AssistantUnavailable:2026-12-27T10:00:10Z';
    expect([0, 1, 2, 3, 4, 5].map((tries) => pausedRetry(error, tries, now)?.waitMs ?? null)).toEqual([
      15_000,
      15_000,
      15_000,
      15_000,
      15_000,
      null,
    ]);
    expect(pausedRetry('offline', 0, now)).toBeNull();
  });
  it('waits a minute when the end is not a date, and is no pause without its mark', () => {
    expect(pauseWaitMs(pauseOf('AssistantUnavailable: soon')!, now)).toBe(60_000);
    expect(pauseOf('RateLimited')).toBeNull();
  });
});

describe('error texts', () => {
  it.each([
    ['Unauthorized', 'portal', 'know.askError.unauthorized'],
    ['offline', 'portal', 'know.askError.offline'],
    ['the portal is offline', 'portal', 'know.askError.other'],
    ['unknown', 'portal', 'know.askError.timeout'],
    ['Forbidden:desktop_only', 'portal', 'know.askError.desktopOnly'],
    ['RateLimited', 'portal', 'know.askError.rateLimited'],
    ['NotFound:collection', 'portal', 'know.askError.notFound'],
    ['API error: 503', 'portal', 'know.askError.paused'],
    ['API error: 5030', 'portal', 'know.askError.other'],
    ['API error: 403', 'portal', 'know.askError.disabled'],
    ['API error: 503', 'legacy', 'know.askError.other'],
    ['Unauthorized 503', 'portal', 'know.askError.unauthorized'],
  ])('an ask failing with %j (%s) reads %s', (error, profile, key) => {
    expect(askErrorText(error, profile).key).toBe(key);
  });
  it.each([
    ['Stale', 'know.reportError.stale'],
    ['Invalid: paragraph_out_of_range', 'know.reportError.stale'],
    ['NotFound:page_not_found', 'know.reportError.gone'],
    ['NotFound:version_not_found', 'know.reportError.gone'],
    ['Unauthorized', 'know.reportError.unauthorized'],
    ['RouteMissing', 'know.reportError.route'],
    ['offline', 'know.reportError.offline'],
    ['unknown', 'know.reportError.unknown'],
    ['API error: 500', 'know.reportError.other'],
  ])('a paragraph report failing with %j reads %s', (error, key) => {
    expect(pageReportErrorText(error).key).toBe(key);
  });
});

describe('cards', () => {
  const cards = [
    card({ id: 'A', cardType: 'insight', title: 'Budżet' }),
    card({ id: 'B', cardType: 'zeta', statement: 'Grant deadline' }),
    card({ id: 'C', cardType: 'fact', queries: ['When is the audit?'] }),
    card({ id: 'D', cardType: 'alpha', source: 'minutes.pdf' }),
  ];
  it('puts the fixed types first, in their order, then the others sorted', () => {
    expect(typeChips(cards).map((chip) => `${chip.type}:${chip.count}`)).toEqual([
      'procedure:0',
      'fact:1',
      'concept:0',
      'comparison:0',
      'insight:1',
      'reference:0',
      'alpha:1',
      'zeta:1',
    ]);
  });
  it.each([
    ['budżet', null, ['A']],
    ['AUDIT', null, ['C']],
    ['minutes', null, ['D']],
    ['grant', null, ['B']],
    ['b', null, ['A', 'B']],
    ['', 'fact', ['C']],
    ['grant', 'fact', []],
  ])('a search for %j with type %j keeps %j', (search, type, ids) => {
    expect(filterCards(cards, type, search).map((c) => c.id)).toEqual(ids);
  });
  it('writes scores with two decimals and a decimal comma', () => {
    expect(formatScore(0.5)).toBe('0,50');
    expect(formatScore(1)).toBe('1,00');
  });
});

describe('stored chat', () => {
  it('keeps the last forty messages and turns a waiting pause into an error', () => {
    const messages: ChatMessage[] = Array.from({ length: 45 }, (_, i) => ({ role: 'user', text: `m${i}` }));
    const stored = chatToStore(messages);
    expect(stored).toHaveLength(40);
    expect(stored[0]!.text).toBe('m5');
    const back = chatFromStore(JSON.parse(JSON.stringify(stored)), 'was paused');
    expect(back).toHaveLength(40);
    const paused = chatFromStore([{ role: 'assistant', text: 'Paused', paused: true }, { role: 'x' }, 7], 'was paused');
    expect(paused).toEqual([{ role: 'assistant', text: 'was paused', paused: false, error: true }]);
  });
});

describe('report effect', () => {
  it('names what a report sends', () => {
    expect(reportEffect('paragraph', ['K-1'], ' ').map((p) => p.key)).toEqual([
      'know.report.paragraph',
      'know.report.card',
    ]);
    expect(reportEffect('answer', ['K-1', 'K-2'], 'why').map((p) => p.key)).toEqual([
      'know.report.question',
      'know.report.answer',
      'know.report.cards',
      'know.report.comment',
    ]);
  });
});
