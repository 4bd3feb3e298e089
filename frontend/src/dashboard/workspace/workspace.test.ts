import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

beforeEach(() => freshPage('en'));

describe('pins', () => {
  it('refuses a ninth pin and pins first after an unpin', async () => {
    const { togglePin } = await import('./files');
    const pins = Array.from({ length: 8 }, (_, i) => `f${i}.md`);
    expect(togglePin('/ws/', pins, '/ws/new.md')).toEqual({ kind: 'refused' });
    const fewer = togglePin('/ws', pins, '/ws/f3.md');
    expect(fewer.kind).toBe('changed');
    if (fewer.kind !== 'changed') return;
    expect(togglePin('/ws', fewer.pins, '/ws/new.md')).toEqual({ kind: 'changed', pins: ['new.md', ...fewer.pins] });
    expect(togglePin('/ws', pins, '/elsewhere/x.md')).toEqual({ kind: 'unchanged' });
  });

  it('reads the older key only inside the root, and an empty per-root list wins', async () => {
    const { readPins } = await import('./files');
    localStorage.setItem('mvl.pinned', JSON.stringify(['/ws/a.md', '/other/b.md']));
    expect(readPins('/ws')).toEqual(['a.md']);
    localStorage.setItem('mvl.pinned:/ws', '[]');
    expect(readPins('/ws')).toEqual([]);
  });

  it('drops dead pins after paths_exist answers false, none on failure', async () => {
    const { deadPins } = await import('./files');
    expect(await deadPins('/ws', ['a.md', 'b.md'], async () => [true, false])).toEqual(['b.md']);
    expect(
      await deadPins('/ws', ['a.md'], async () => {
        throw new Error('x');
      }),
    ).toEqual([]);
  });

  it('keeps six recent files, newest first', async () => {
    const { pushRecent } = await import('./files');
    let recent: string[] = [];
    for (const path of ['1', '2', '3', '4', '5', '6', '2', '7']) recent = pushRecent(recent, path);
    expect(recent).toEqual(['7', '2', '6', '5', '4', '3']);
  });
});

describe('swipe', () => {
  it('steps back once for -150 px in one gesture', async () => {
    const { SwipeDetector } = await import('./gestures');
    const swipe = new SwipeDetector();
    const steps = [-50, -50, -50, -50, -50].map((deltaX, i) =>
      swipe.feed({ deltaX, deltaY: 0, time: i * 16, consumed: false }),
    );
    expect(steps.filter((step) => step !== 0)).toEqual([-1]);
    expect(swipe.feed({ deltaX: -150, deltaY: 0, time: 1000, consumed: true })).toBe(0);
    expect(swipe.feed({ deltaX: -10, deltaY: 50, time: 1400, consumed: false })).toBe(0);
  });
});

describe('routing', () => {
  it('breadcrumbs and the current project', async () => {
    const { breadcrumbs, currentProject } = await import('../shell/views');
    expect(breadcrumbs({ kind: 'project', path: '/ws/alpha/_project.md', section: 'files' })).toEqual([
      'Mervoline',
      'alpha',
      'Files',
    ]);
    expect(breadcrumbs({ kind: 'tasks' })).toEqual(['Mervoline', 'My tasks']);
    const projects = [{ path: '/ws/alpha' }, { path: '/ws/al' }];
    expect(currentProject(projects, { kind: 'file', path: '/ws/al/x.md' })).toBe(projects[1]);
    expect(currentProject(projects, { kind: 'today' })).toBeNull();
  });
});
