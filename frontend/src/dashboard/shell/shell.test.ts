import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

beforeEach(() => freshPage('en'));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('team auto-sync', () => {
  async function setup(enabled = true, runMs = 0) {
    vi.useFakeTimers();
    const { AutoSync } = await import('./auto_sync');
    const runs: number[] = [];
    const sync = new AutoSync('/ws', {
      syncEnabled: async () => enabled,
      syncAll: async () => {
        runs.push(Date.now());
        if (runMs) await new Promise((resolve) => setTimeout(resolve, runMs));
        return {
          report: { uploaded: 0, downloaded: 0, deleted: 0, conflicts: 2, errors: [] },
          errors: [],
          conflictProjects: ['/ws/p'],
        };
      },
      now: () => Date.now(),
      notify: () => {},
    });
    return { sync, runs };
  }

  it('runs once 4 s after the last of three files-changed events', async () => {
    const { sync, runs } = await setup();
    for (let i = 0; i < 3; i++) {
      sync.filesChanged();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(runs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2999);
    expect(runs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toHaveLength(1);
    expect(localStorage.getItem('mvl.crewConflicts:/ws')).toBe('2');
    const { readConflictProjects } = await import('./crew_sync');
    expect(readConflictProjects('/ws')).toEqual(['/ws/p']);
    sync.stop();
  });

  it('still runs every 30 s while changes never stop, and once 4 s after they do', async () => {
    const { sync, runs } = await setup();
    const start = Date.now();
    for (let i = 0; i < 50; i++) {
      sync.filesChanged();
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(runs.map((at) => at - start)).toEqual([30000, 60000]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(runs).toHaveLength(3);
    sync.stop();
  });

  it('collapses triggers during a run into exactly one rerun', async () => {
    const { sync, runs } = await setup(true, 5000);
    void sync.trigger();
    await vi.advanceTimersByTimeAsync(10);
    void sync.trigger();
    void sync.trigger();
    await vi.advanceTimersByTimeAsync(20000);
    expect(runs).toHaveLength(2);
  });

  it('sends nothing with team sync off', async () => {
    const { sync, runs } = await setup(false);
    sync.start();
    sync.filesChanged();
    await vi.advanceTimersByTimeAsync(130000);
    expect(runs).toHaveLength(0);
    expect(localStorage.getItem('mvl.crewLastSync:/ws')).toBeNull();
    sync.stop();
  });
});

describe('tabs', () => {
  it('restores eight of nine stored tabs, agents asleep, drops knowledge without a collection', async () => {
    const { TabSequence, restorePinnedTabs } = await import('./tabs');
    const stored = [
      { kind: 'knowledge', label: 'no path' },
      ...Array.from({ length: 9 }, (_, i) => ({ kind: 'agent', label: `a${i}`, cwd: `/ws/p${i}` })),
    ];
    localStorage.setItem('mvl.tabs:/ws', JSON.stringify(stored));
    const tabs = restorePinnedTabs('/ws/', new TabSequence());
    expect(tabs).toHaveLength(8);
    expect(tabs.every((tab) => tab.asleep && tab.pinned && tab.kind === 'agent')).toBe(true);
    expect(tabs[0]?.label).toBe('a0');
    localStorage.setItem('mvl.tabs:/ws', '{bad');
    expect(restorePinnedTabs('/ws', new TabSequence())).toEqual([]);
  });

  it('brings back the tabs of running agents after a reload, waking the pinned ones asleep on them', async () => {
    const { reattachTabs, takeOverTab } = await import('./tabs');
    const asleep = (id: string, extra: object) => ({
      id,
      kind: 'agent' as const,
      label: id,
      pinned: true,
      asleep: true,
      ...extra,
    });
    const tabs = [
      asleep('p1', { tool: 'claude', cwd: '/ws/a', sessionId: 's-a' }),
      asleep('p2', { tool: 'codex', cwd: '/ws/b' }),
      asleep('p3', { tool: 'claude', cwd: '/ws/c', sessionId: 's-c' }),
      asleep('p4', { tool: 'claude', cwd: '/ws/f' }),
    ];
    const agent = (id: string, extra: object) => ({
      id,
      tool: 'claude',
      cwd: null,
      sessionId: null,
      label: null,
      running: true,
      ...extra,
    });
    const { tabs: next, stop } = reattachTabs(tabs, [
      agent('a1-old', { cwd: '/ws/a', sessionId: 's-a' }),
      agent('a2-old', { tool: 'codex', cwd: '/ws/b' }),
      agent('a3-old', { cwd: '/ws/d', sessionId: 's-d', label: 'Dee' }),
      agent('a4-old', { cwd: '/ws/e', sessionId: 's-e', running: false }),
      agent('a5-old', { cwd: '/ws/f', sessionId: 's-f' }),
    ]);
    expect(stop).toEqual(['a4-old']);
    expect(next.map((tab) => [tab.id, tab.asleep, tab.attach === true, tab.pinned])).toEqual([
      ['a1-old', false, true, true],
      ['a2-old', false, true, true],
      ['p3', true, false, true],
      ['a5-old', false, true, true],
      ['a3-old', false, true, false],
    ]);
    // A pinned tab without a session takes the one its agent runs.
    expect(next[3]?.sessionId).toBe('s-f');
    expect(next[4]).toMatchObject({ label: 'Dee', cwd: '/ws/d', sessionId: 's-d', tool: 'claude' });
    // Listed again (a second reload of the list), nothing doubles.
    expect(reattachTabs(next, [agent('a3-old', { sessionId: 's-d' })]).tabs).toBe(next);
    expect(reattachTabs(tabs, []).tabs).toBe(tabs);

    // A tab that took over the agent of another keeps that tab's pin.
    const taken = takeOverTab(next, 'a3-old', 'a1-old');
    expect(taken.map((tab) => tab.id)).toEqual(['a2-old', 'p3', 'a5-old', 'a3-old']);
    expect(taken[3]?.pinned).toBe(true);
  });

  it('activates an open knowledge tab and falls back to the Workspace tab on close', async () => {
    const { TabSequence, closeTab, openKnowledgeTab } = await import('./tabs');
    const seq = new TabSequence();
    const first = openKnowledgeTab([], seq, '/k/one', 'One');
    const again = openKnowledgeTab(first.tabs, seq, '/k/one', 'One');
    expect(again.tabs).toHaveLength(1);
    expect(again.active).toBe(first.active);
    expect(closeTab(again.tabs, again.active, again.active).active).toBe('dashboard');
    expect(closeTab(again.tabs, 'dashboard', again.active).active).toBe('dashboard');
  });
});

describe('approval summary', () => {
  it.each([
    ['Do you want to make this edit to a.md and b.md?', 'edit', 'wants to edit a.md and b.md'],
    ['Do you want to proceed?', 'proceed', 'asks whether to proceed'],
    ['Do you want to proceed', 'proceed', 'asks whether to proceed'],
    ['Do you want to create notes.md?', 'create', 'wants to create notes.md'],
    ['Pick a colour', 'decision', 'waits for your decision'],
  ])('%s', async (prompt, kind, summary) => {
    const { summarizeAsk } = await import('./agent_ask');
    expect(summarizeAsk(prompt)).toEqual({ kind, summary });
  });
});
