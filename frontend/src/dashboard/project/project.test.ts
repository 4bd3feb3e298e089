import { describe, expect, it } from 'vitest';

import type { DayItem } from '../../shared/api';
import { projectEvents } from './ActivitySection';

import {
  MoveSender,
  cellId,
  columnColour,
  dragOver,
  dropMove,
  isProgressColumn,
  keyDrop,
  keyStep,
  localColumns,
  type TaskMove,
} from './board';

const task = (text: string) => ({ text, done: false, assignee: null, tags: [], priority: null, due: null, links: [] });
const board = () =>
  localColumns([
    { title: 'To do', tasks: [task('a'), task('b'), task('c')] },
    { title: 'In progress', tasks: [task('d')] },
    { title: 'Done', tasks: [] },
  ]);

describe('board drag and drop', () => {
  it('sends nothing for a drop on its own place, or with no target', () => {
    const local = board();
    const a = cellId('To do', 0);
    expect(dropMove(local, a, { kind: 'card', id: a }).move).toBeNull();
    expect(dropMove(local, a, null).move).toBeNull();
  });

  it('puts a card dropped on an empty column at index 0', () => {
    const b = cellId('To do', 1);
    const over = dragOver(board(), b, { kind: 'column', title: 'Done' }, false);
    expect(over[2].cells).toEqual([b]);
    expect(dropMove(over, b, { kind: 'column', title: 'Done' }).move).toEqual({
      fromColumn: 'To do',
      fromIndex: 1,
      toColumn: 'Done',
      toIndex: 0,
    });
  });

  it('reorders within a column to the target card and places before or after a card of another column', () => {
    const a = cellId('To do', 0);
    expect(dropMove(board(), a, { kind: 'card', id: cellId('To do', 2) }).move).toEqual({
      fromColumn: 'To do',
      fromIndex: 0,
      toColumn: 'To do',
      toIndex: 2,
    });
    const d = cellId('In progress', 0);
    expect(dragOver(board(), d, { kind: 'card', id: cellId('To do', 1) }, false)[0].cells).toEqual([
      cellId('To do', 0),
      d,
      cellId('To do', 1),
      cellId('To do', 2),
    ]);
    expect(dragOver(board(), d, { kind: 'card', id: cellId('To do', 1) }, true)[0].cells).toEqual([
      cellId('To do', 0),
      cellId('To do', 1),
      d,
      cellId('To do', 2),
    ]);
  });

  it('moves by keys and drops where the local copy holds the card', () => {
    const a = cellId('To do', 0);
    let local = keyStep(board(), a, 'ArrowRight');
    expect(local[1].cells).toEqual([a, cellId('In progress', 0)]);
    local = keyStep(local, a, 'ArrowDown');
    expect(keyDrop(local, a)).toEqual({ fromColumn: 'To do', fromIndex: 0, toColumn: 'In progress', toIndex: 1 });
    local = keyStep(keyStep(local, a, 'ArrowUp'), a, 'ArrowLeft');
    expect(keyDrop(local, a)).toBeNull();
  });

  it('ignores a second drop while a move is being sent', async () => {
    const sent: TaskMove[] = [];
    let release = () => {};
    const sender = new MoveSender((move) => {
      sent.push(move);
      return new Promise((done) => {
        release = done;
      });
    });
    const move = { fromColumn: 'To do', fromIndex: 0, toColumn: 'Done', toIndex: 0 };
    const first = sender.send(move);
    expect(await sender.send(move)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(sent).toHaveLength(1);
  });
});

describe('board columns', () => {
  it('counts and colours Polish progress columns like English ones', () => {
    for (const title of ['In progress', 'Doing', 'W trakcie', 'W toku', 'w realizacji']) {
      expect(isProgressColumn(title)).toBe(true);
      expect(columnColour(title)).toBe('var(--accent)');
    }
    for (const title of ['Do zrobienia', 'To do', 'Do review', 'Zrobione']) expect(isProgressColumn(title)).toBe(false);
    expect(columnColour('Zrobione')).toBe(columnColour('Done'));
  });
});

describe('project events', () => {
  it('keeps the items of the project, newest first', () => {
    const item = (key: string, path: string, ts: number | null) =>
      ({ key, project_path: path, ts }) as unknown as DayItem;
    const items = [
      item('a', '/w/P/_project.md', 10),
      item('b', '/w/Q/_project.md', 30),
      item('c', '/w/P/_project.md/', 20),
      item('d', '/w/P/_project.md', null),
    ];
    expect(projectEvents(items, '/w/P/_project.md').map((e) => e.key)).toEqual(['c', 'a', 'd']);
  });
});
