import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';
import type { WorkspaceFolder } from '../../shared/api';
import type { InboxItem, NoteReceipt } from '../../shared/api/inbox';

type Routing = typeof import('./routing');
let routing: Routing;

beforeEach(async () => {
  freshPage('en');
  routing = await import('./routing');
});

const folder = (name: string, extra: Partial<WorkspaceFolder> = {}): WorkspaceFolder => ({
  name,
  path: `/w/${name}`,
  fileCount: 1,
  isProject: true,
  status: 'active',
  sharing: null,
  title: null,
  brief: null,
  cloud_id: null,
  ...extra,
});
const note = (path: string, at: number, title: string, snippet = ''): InboxItem => ({
  path,
  title,
  snippet,
  captured_at: at,
  resource: null,
});
const answer = (kind: string, project: string | null = null, confidence = 0.9, projectConfidence = 0.9) => ({
  result: { kind, project: project === null ? null : { id: project, confidence: projectConfidence } },
  confidence,
});

// A judge whose answers are released by hand, recording what it was asked.
function manualJudge() {
  const asked: Record<string, unknown>[] = [];
  const pending: { resolve: (value: ReturnType<typeof answer>) => void; reject: (e: unknown) => void }[] = [];
  const ask = (input: Record<string, unknown>) => {
    asked.push(input);
    return new Promise<ReturnType<typeof answer>>((resolve, reject) => pending.push({ resolve, reject }));
  };
  return { asked, pending, ask };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('project candidates and answers', () => {
  it('offers candidates only with two active projects, at most twelve, texts cut to 300', () => {
    expect(routing.noteCandidates([folder('Solo')])).toEqual([]);
    const many = Array.from({ length: 14 }, (_, i) =>
      folder(`P${i}`, i === 0 ? { title: ' Annual report ', brief: ` ${'b'.repeat(400)} ` } : {}),
    );
    const candidates = routing.noteCandidates(many);
    expect(candidates).toHaveLength(12);
    expect(candidates[0].text).toBe(`Annual report — ${'b'.repeat(400)}`.slice(0, 300));
    expect(candidates[1]).toEqual({ id: 'P1', text: 'P1' });
  });

  it('turns answers into routes by the confidence threshold and the active projects', () => {
    const two = [folder('Alpha'), folder('Beta')];
    expect(routing.routeOf(answer('task', 'Beta'), two)).toEqual({ kind: 'task', project: 'Beta' });
    expect(routing.routeOf(answer('task', 'Beta', 0.69), two)).toBeNull();
    expect(routing.routeOf(answer('other'), two)).toBeNull();
    expect(routing.routeOf(answer('knowledge', 'Beta', 0.9, 0.5), two)).toEqual({ kind: 'knowledge', project: null });
    expect(routing.routeOf(answer('task', 'Gone'), two)).toEqual({ kind: 'task', project: null });
    // With one active project a routed note gets it without a project answer.
    expect(routing.routeOf(answer('task'), [folder('Solo')])).toEqual({ kind: 'task', project: 'Solo' });
  });
});

describe('rounds of note routing', () => {
  const two = [folder('Alpha'), folder('Beta')];

  it('asks the newest five texts once per candidate set, skipping empty and cached ones', async () => {
    const notes = [1, 2, 3, 4, 5, 6, 7].map((n) => note(`n${n}.md`, n, `Note ${n}`));
    notes.push(note('empty.md', 100, '  '));
    const judge = manualJudge();
    const round = routing.judgeNotes(
      notes,
      two,
      async (input) => {
        judge.asked.push(input);
        return answer('task', 'Alpha');
      },
      () => false,
      () => {},
    );
    await round;
    expect(judge.asked.map((input) => input.text)).toEqual(['Note 7', 'Note 6', 'Note 5', 'Note 4', 'Note 3']);
    expect(judge.asked[0].projects).toEqual([
      { id: 'Alpha', text: 'Alpha' },
      { id: 'Beta', text: 'Beta' },
    ]);
    const candidates = routing.noteCandidates(two);
    expect(routing.cachedRoute(notes[6], candidates)).toEqual({ kind: 'task', project: 'Alpha' });
    expect(routing.cachedRoute(notes[0], candidates)).toBeUndefined();

    // The next round asks only what is not cached; another candidate set asks again.
    judge.asked.length = 0;
    await routing.judgeNotes(
      notes,
      two,
      async (input) => {
        judge.asked.push(input);
        return answer('other');
      },
      () => false,
      () => {},
    );
    expect(judge.asked.map((input) => input.text)).toEqual(['Note 2', 'Note 1']);
    judge.asked.length = 0;
    await routing.judgeNotes(
      notes.slice(6, 7),
      [folder('Solo')],
      async (input) => {
        judge.asked.push(input);
        return answer('task');
      },
      () => false,
      () => {},
    );
    expect(judge.asked).toEqual([{ text: 'Note 7' }]);
    // An empty route is cached too.
    expect(routing.cachedRoute(notes[0], candidates)).toBeNull();
  });

  it('keeps the routes of the newest notes asked about only', async () => {
    const notes = Array.from({ length: routing.ROUTES_KEPT + 5 }, (_, n) => note(`n${n}.md`, n, `Note ${n}`));
    for (let start = 0; start < notes.length; start += 5) {
      await routing.judgeNotes(
        notes.slice(start, start + 5),
        two,
        async () => answer('task', 'Alpha'),
        () => false,
        () => {},
      );
    }
    const candidates = routing.noteCandidates(two);
    expect(routing.cachedRoute(notes[0], candidates)).toBeUndefined();
    expect(routing.cachedRoute(notes[4], candidates)).toBeUndefined();
    expect(routing.cachedRoute(notes[5], candidates)).toEqual({ kind: 'task', project: 'Alpha' });
    expect(routing.cachedRoute(notes[notes.length - 1], candidates)).toEqual({ kind: 'task', project: 'Alpha' });
  });

  it('runs rounds one at a time and stops a round whose view is gone', async () => {
    const first = manualJudge();
    const second = manualJudge();
    let firstStopped = false;
    const roundA = routing.judgeNotes(
      [note('a.md', 2, 'A'), note('b.md', 1, 'B')],
      two,
      first.ask,
      () => firstStopped,
      () => {},
    );
    const roundB = routing.judgeNotes(
      [note('c.md', 3, 'C')],
      two,
      second.ask,
      () => false,
      () => {},
    );
    await settle();
    expect(first.asked.map((i) => i.text)).toEqual(['A']);
    expect(second.asked).toEqual([]);
    firstStopped = true;
    first.pending[0].resolve(answer('task', 'Beta'));
    await roundA;
    expect(first.asked).toHaveLength(1);
    await settle();
    expect(second.asked.map((i) => i.text)).toEqual(['C']);
    second.pending[0].resolve(answer('knowledge', 'Alpha'));
    await roundB;
    // The answer that came after the stop is still cached.
    expect(routing.cachedRoute(note('a.md', 2, 'A'), routing.noteCandidates(two))).toEqual({
      kind: 'task',
      project: 'Beta',
    });
  });

  it('ends a round at a failure without caching it', async () => {
    let calls = 0;
    const notes = [note('a.md', 2, 'A'), note('b.md', 1, 'B')];
    await routing.judgeNotes(
      notes,
      two,
      async () => {
        calls += 1;
        throw new Error('rate_limited');
      },
      () => false,
      () => {},
    );
    expect(calls).toBe(1);
    expect(routing.cachedRoute(notes[0], routing.noteCandidates(two))).toBeUndefined();
    expect(routing.textsToJudge(notes, routing.noteCandidates(two))).toEqual(['A', 'B']);
  });
});

describe('accepting the suggested tasks', () => {
  const active = [folder('Alpha'), folder('Beta')];
  const receipt = (path: string, project: string): NoteReceipt => ({
    kind: 'task',
    project,
    note: path,
    trashed: `.trash/${path}`,
    column: null,
    line: null,
    file: null,
    hash: null,
  });

  it('files only task routes with an active project, in order, and stops at the first failure', async () => {
    const routed = [
      { note: note('a.md', 4, 'A'), route: { kind: 'task' as const, project: 'Alpha' } },
      { note: note('k.md', 3, 'K'), route: { kind: 'knowledge' as const, project: 'Alpha' } },
      { note: note('n.md', 3, 'N'), route: { kind: 'task' as const, project: null } },
      { note: note('b.md', 2, 'B'), route: { kind: 'task' as const, project: 'Beta' } },
      { note: note('c.md', 1, 'C'), route: { kind: 'task' as const, project: 'Alpha' } },
      { note: note('u.md', 1, 'U'), route: undefined },
    ];
    expect(routing.taskRoutes(routed, active).map((r) => r.note.path)).toEqual(['a.md', 'b.md', 'c.md']);
    const filed: string[] = [];
    const sent: [string, string][] = [];
    const result = await routing.acceptTaskRoutes(
      routed,
      active,
      async (path, project) => {
        sent.push([path, project]);
        if (path === 'c.md') throw new Error('task_exists');
        return receipt(path, project);
      },
      (n) => filed.push(n.path),
      (e) => (e as Error).message,
    );
    expect(sent).toEqual([
      ['a.md', 'Alpha'],
      ['b.md', 'Beta'],
      ['c.md', 'Alpha'],
    ]);
    expect(filed).toEqual(['a.md', 'b.md']);
    expect(result).toEqual({ done: 2, error: 'task_exists' });
    expect(
      await routing.acceptTaskRoutes(
        routed.slice(0, 2),
        active,
        async (p, pr) => receipt(p, pr),
        () => {},
        String,
      ),
    ).toEqual({ done: 1, error: null });
  });

  it('words the route', () => {
    expect(routing.routeText({ kind: 'task', project: 'Alpha' })).toBe('suggested: a task in Alpha');
    expect(routing.routeText({ kind: 'knowledge', project: null })).toBe('suggested: knowledge');
  });
});
