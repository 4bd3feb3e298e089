import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';

import { batchViewportSyncs, deferSelectionRedraws, selectionRedraws, type SelectionRedraws } from './terminal_redraws';

function service() {
  const calls: string[] = [];
  const value: SelectionRedraws = {
    handleSelectionChanged: (start, end) => void calls.push(`draw ${JSON.stringify([start, end])}`),
    refreshRows: (start, end) => void calls.push(`rows ${start}-${end}`),
    _needsSelectionRefresh: false,
    _selectionState: { start: undefined, end: undefined, columnSelectMode: false },
  };
  return { value, calls };
}

describe('selection redraws', () => {
  it('draws a selection at once outside a hold, with the rows inside one, and no selection never', () => {
    const { value, calls } = service();
    let held = false;
    expect(
      deferSelectionRedraws(
        value,
        () => held,
        () => 24,
      ),
    ).toBe(true);
    // Nothing selected before or after: the rows drawn anyway suffice.
    value.handleSelectionChanged(undefined, undefined, false);
    expect(calls).toEqual([]);
    value.handleSelectionChanged([0, 1], [4, 1], false);
    expect(calls).toEqual(['draw [[0,1],[4,1]]']);
    // The mock does not keep the state the real service keeps.
    value._selectionState.start = [0, 1];
    value._selectionState.end = [4, 1];
    held = true;
    value.handleSelectionChanged([2, 3], [5, 3], true);
    expect(calls).toEqual(['draw [[0,1],[4,1]]', 'rows 0-23']);
    expect(value._needsSelectionRefresh).toBe(true);
    expect(value._selectionState).toEqual({ start: [2, 3], end: [5, 3], columnSelectMode: true });
    // The selection cleared: noted too. No selection before or after: nothing.
    value.handleSelectionChanged(undefined, undefined, false);
    value._needsSelectionRefresh = false;
    value.handleSelectionChanged(undefined, undefined, false);
    expect(calls).toEqual(['draw [[0,1],[4,1]]', 'rows 0-23', 'rows 0-23']);
    expect(value._needsSelectionRefresh).toBe(false);
  });

  it('leaves a terminal without a render service as it is', () => {
    const terminal = new Terminal({ allowProposedApi: true });
    expect(selectionRedraws(terminal)).toBeNull(); // not opened: nothing renders
    expect(
      deferSelectionRedraws(
        null,
        () => true,
        () => 24,
      ),
    ).toBe(false);
    terminal.dispose();
  });

  it('syncs the scroll bar once after a batch of parsing, with the last call, and at once outside one', () => {
    const calls: (number | undefined)[] = [];
    const viewport = { _sync: (ydisp?: number) => void calls.push(ydisp) };
    const batch = batchViewportSyncs({ _core: { _viewport: viewport } } as unknown as Terminal);
    viewport._sync(1);
    expect(calls).toEqual([1]);
    batch(() => {
      viewport._sync();
      viewport._sync(7);
      batch(() => viewport._sync(8)); // within a batch: the same batch
      expect(calls).toEqual([1]);
    });
    expect(calls).toEqual([1, 8]);
    batch(() => {});
    expect(calls).toEqual([1, 8]); // nothing to sync
    expect(() =>
      batch(() => {
        viewport._sync(9);
        throw new Error('parse failed');
      }),
    ).toThrow('parse failed');
    expect(calls).toEqual([1, 8, 9]);

    // A terminal without a viewport runs the work as it is.
    const terminal = new Terminal({ allowProposedApi: true });
    let ran = false;
    batchViewportSyncs(terminal)(() => (ran = true));
    expect(ran).toBe(true);
    terminal.dispose();
  });
});
