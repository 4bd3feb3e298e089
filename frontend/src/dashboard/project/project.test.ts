import { describe, expect, it } from 'vitest';

import { MoveSender, cellId, dragOver, dropMove, keyDrop, keyStep, localColumns, type TaskMove } from './board';

const task = (text: string) => ({ text, done: false, assignee: null, tags: [], priority: null, due: null, links: [] });
const board = () => localColumns([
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
    expect(dropMove(over, b, { kind: 'column', title: 'Done' }).move)
      .toEqual({ fromColumn: 'To do', fromIndex: 1, toColumn: 'Done', toIndex: 0 });
  });

  it('reorders within a column to the target card and places before or after a card of another column', () => {
    const a = cellId('To do', 0);
    expect(dropMove(board(), a, { kind: 'card', id: cellId('To do', 2) }).move)
      .toEqual({ fromColumn: 'To do', fromIndex: 0, toColumn: 'To do', toIndex: 2 });
    const d = cellId('In progress', 0);
    expect(dragOver(board(), d, { kind: 'card', id: cellId('To do', 1) }, false)[0].cells)
      .toEqual([cellId('To do', 0), d, cellId('To do', 1), cellId('To do', 2)]);
    expect(dragOver(board(), d, { kind: 'card', id: cellId('To do', 1) }, true)[0].cells)
      .toEqual([cellId('To do', 0), cellId('To do', 1), d, cellId('To do', 2)]);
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
    const sender = new MoveSender((move) => { sent.push(move); return new Promise((done) => { release = done; }); });
    const move = { fromColumn: 'To do', fromIndex: 0, toColumn: 'Done', toIndex: 0 };
    const first = sender.send(move);
    expect(await sender.send(move)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(sent).toHaveLength(1);
  });
});
