import { describe, expect, it } from 'vitest';

import type { ReturnedItem, SharedFact } from '../../shared/api';
import { withCuratorEvents } from './ActivitySection';
import { curatorEvents, factStatuses, handedText, quotedStatement, returnedFactCount } from './facts';

const DAY = 86_400;
const NOW = Date.parse('2026-12-27T12:00:00Z') / 1000;
const fact = (relPath: string, status: string, daysAgo: number | null, statement = 'A fact.'): SharedFact => ({
  relPath,
  statement,
  status,
  sharedAt: null,
  sharedBy: null,
  decidedAt: daysAgo === null ? null : new Date((NOW - daysAgo * DAY) * 1000).toISOString(),
  returnedReason: null,
});

describe('the curator side of a project', () => {
  it('names the status of each shared fact file by its name without ".md"', () => {
    const map = factStatuses([
      fact('knowledge/fakt-a.md', 'accepted', 1),
      fact('knowledge/fakt-b.md', 'returned', 1),
      fact('notes/other.md', 'accepted', 1),
      fact('knowledge/odd.md', 'archived', 1),
    ]);
    expect([...map]).toEqual([
      ['fakt-a', 'accepted'],
      ['fakt-b', 'returned'],
    ]);
  });

  it('sums up what was handed to the company with only the non-zero parts', () => {
    const none = handedText({ shared: 0, accepted: 0, pending: 0, returned: 0, rejected: 0 });
    const some = handedText({ shared: 4, accepted: 3, pending: 0, returned: 1, rejected: 0 });
    expect(none).not.toMatch(/\d/);
    expect(some.split(' · ')).toHaveLength(2);
    const [head, parts] = some.split(' · ');
    expect(head).toContain('4');
    expect(parts.split(', ')).toHaveLength(2);
    expect(parts).toMatch(/3/);
    expect(parts).toMatch(/1/);
  });

  it.each([
    ['Budget is 40k.', 'Budget is 40k'],
    ['Version is v1.2.', 'Version is v1.2.'],
    ['  Spaced.  ', 'Spaced'],
    ['x'.repeat(90), 'x'.repeat(90)],
    [`${'y'.repeat(88)} tail of it`, `${'y'.repeat(88)}…`],
  ])('quotes the statement %j as %j', (statement, inner) => {
    expect(quotedStatement(statement).slice(1, -1)).toBe(inner);
  });

  it('turns decisions of the last 14 days into events, newest first among the day items', () => {
    const events = curatorEvents(
      [
        fact('knowledge/a.md', 'accepted', 13),
        fact('knowledge/b.md', 'returned', 15),
        fact('knowledge/c.md', 'pending', 1),
        fact('knowledge/d.md', 'rejected', null),
        fact('knowledge/e.md', 'rejected', 2),
      ],
      '/w/P',
      NOW,
    );
    expect(events.map((e) => e.key)).toEqual(['a3:knowledge/a.md:accepted', 'a3:knowledge/e.md:rejected']);
    expect(events[0].target_path).toBe('/w/P/knowledge/a.md');
    expect(events[0].title).toContain(`A fact${quotedStatement('x').slice(-1)}`);
    const day = { ...events[0], key: 'day', ts: NOW - 5 * DAY };
    expect(withCuratorEvents([day], events).map((e) => e.key)).toEqual([
      'a3:knowledge/e.md:rejected',
      'day',
      'a3:knowledge/a.md:accepted',
    ]);
  });

  it('counts the returned facts of this project only', () => {
    const item = (kind: string, dir: string) => ({ kind, project_dir: dir }) as ReturnedItem;
    const items = [item('fact', '/w/P'), item('fact', '/w/P/'), item('card', '/w/P'), item('fact', '/w/Other')];
    expect(returnedFactCount(items, '/w/P/_project.md')).toBe(2);
    expect(returnedFactCount(items, '/w/P')).toBe(2);
  });
});
