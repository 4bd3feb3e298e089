import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';
import type { FrictionEntry } from '../../shared/api/friction';

let friction: typeof import('./friction');

beforeEach(async () => {
  freshPage('en');
  friction = await import('./friction');
});

const entry = (over: Partial<FrictionEntry>): FrictionEntry => ({
  ts: 1_765_000_000,
  date: '2025-12-06',
  sid: 's1',
  surface: 'project',
  project: 'P',
  source: 'signal',
  category: 'tooling',
  tool: null,
  description: 'x',
  evidence: null,
  ...over,
});

describe('observations', () => {
  it('groups by tool, else by description without case, digits and spacing', () => {
    const topics = friction.topics([
      entry({ description: 'Timeout after 30 s', sid: 'a', ts: 10 }),
      entry({ description: 'timeout  after 120 s', sid: 'b', ts: 20, evidence: '\n  first line \nsecond' }),
      entry({ tool: 'Bash', description: 'one', ts: 5 }),
      entry({ tool: 'Bash', description: 'two', ts: 6, project: 'Q' }),
      entry({ tool: 'Bash', description: 'three', ts: 7, project: '' }),
      entry({ category: 'access', description: 'Timeout after 30 s', ts: 30 }),
    ]);
    expect(topics.map((t) => [t.key, t.count, t.title])).toEqual([
      ['tooling|tool:Bash', 3, 'three'],
      ['tooling|timeout after # s', 2, 'timeout  after 120 s'],
      ['access|timeout after # s', 1, 'Timeout after 30 s'],
    ]);
    expect(topics[0].projects).toEqual(['P', 'Q']);
    expect(topics[1].sessions).toBe(2);
    expect(topics[1].quote).toBe('first line');
  });

  it('shortens quotes to 140 characters', () => {
    expect(friction.shortQuote(`${'a'.repeat(138)}  bbb`)).toBe(`${'a'.repeat(138)}…`);
    expect(friction.shortQuote('a'.repeat(140))).toBe('a'.repeat(140));
    expect(friction.shortQuote(' \n \n')).toBeNull();
  });

  it('orders session groups newest first, then by id', () => {
    const groups = friction.sessionGroups([
      entry({ sid: 'b', ts: 5 }),
      entry({ sid: 'a', ts: 5, project: null }),
      entry({ sid: 'c', ts: 9 }),
      entry({ sid: 'a', ts: 3, project: 'R' }),
    ]);
    expect(groups.map((g) => [g.sid, g.count, g.project])).toEqual([
      ['c', 1, 'P'],
      ['a', 2, null],
      ['b', 1, 'P'],
    ]);
  });

  it('writes the blocker proposal in Polish with the session count and the quote', () => {
    const at = new Date(2026, 2, 4, 12).getTime() / 1000;
    expect(
      friction.blockerProposal({ title: 'No  access', count: 3, sessions: 1, latestTs: at, quote: 'denied' }),
    ).toBe('No access — 3× w 1 sesji, ostatnio 04.03.2026; agent: „denied”');
    expect(friction.blockerProposal({ title: 'X', count: 2, sessions: 2, latestTs: at, quote: null })).toBe(
      'X — 2× w 2 sesjach, ostatnio 04.03.2026',
    );
    const long = friction.blockerProposal({
      title: '😀'.repeat(310),
      count: 1,
      sessions: 1,
      latestTs: at,
      quote: null,
    });
    expect([...long].length).toBe(301);
    expect(long.endsWith('…')).toBe(true);
  });

  it('targets only workspace projects, the picked one while it is valid', () => {
    const topic = { projects: ['Old', 'A', 'B'] };
    expect(friction.targetProject(topic, undefined, ['A', 'B'])).toBe('A');
    expect(friction.targetProject(topic, 'B', ['A', 'B'])).toBe('B');
    expect(friction.targetProject(topic, 'Old', ['A', 'B'])).toBe('A');
    expect(friction.targetProject({ projects: ['Old'] }, undefined, ['A'])).toBeNull();
  });
});
