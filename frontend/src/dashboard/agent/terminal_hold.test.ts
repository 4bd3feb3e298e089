import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';

import { holdScreen, renderRequests, type RenderRequests } from './terminal_hold';

// A render service as xterm.js has it: a request for rows asks the next
// frame to draw them (the test runs the frame), and the frame draws.
function service() {
  const draws: [number, number][] = [];
  let due: [number, number] | null = null;
  const requests: RenderRequests = {
    refreshRows(start, end) {
      due = due ? [Math.min(due[0], start), Math.max(due[1], end)] : [start, end];
    },
    _renderRows(start, end) {
      draws.push([start, end]);
    },
  };
  const frame = () => {
    const rows = due;
    due = null;
    if (rows) requests._renderRows(rows[0], rows[1]);
  };
  return { requests, draws, frame };
}

describe('screen hold', () => {
  it('notes what is asked while held, draws it once when told, then holds again', () => {
    const { requests, draws, frame } = service();
    const hold = holdScreen(requests)!;
    requests.refreshRows(3, 4);
    hold.hold(); // a draw already due waits too
    frame();
    requests.refreshRows(0, 1);
    requests.refreshRows(7, 9);
    frame();
    expect(draws).toEqual([]);
    expect(hold.held()).toBe(true);
    hold.drawOnce();
    expect(hold.state).toBe('once');
    expect(hold.held()).toBe(false);
    requests.refreshRows(5, 5); // parsed before the frame: drawn with it
    frame();
    expect(draws).toEqual([[0, 9]]);
    expect(hold.state).toBe('held');
    requests.refreshRows(2, 2);
    frame();
    expect(draws).toHaveLength(1);
    hold.release();
    frame();
    requests.refreshRows(8, 8);
    frame();
    expect(draws).toEqual([
      [0, 9],
      [2, 2],
      [8, 8],
    ]);
    expect(hold.state).toBe('free');
  });

  it('asks for nothing when nothing waits, and keeps a draw allowed when held again', () => {
    const { requests, draws, frame } = service();
    const hold = holdScreen(requests)!;
    hold.drawOnce(); // not held: nothing changes
    expect(hold.state).toBe('free');
    hold.hold();
    hold.drawOnce();
    frame();
    expect(draws).toEqual([]); // nothing noted: no draw asked for
    hold.hold(); // the draw allowed stays allowed
    requests.refreshRows(1, 2);
    frame();
    expect(draws).toEqual([[1, 2]]);
    expect(hold.state).toBe('held');
  });

  it('finds the render service of an opened emulator only', () => {
    expect(renderRequests(new Terminal())).toBeNull(); // not opened: no render service yet
    expect(renderRequests({ _core: { _renderService: { refreshRows() {} } } })).toBeNull();
    expect(renderRequests(null)).toBeNull();
    expect(holdScreen(null)).toBeNull();
    const found = { refreshRows() {}, _renderRows() {} };
    expect(renderRequests({ _core: { _renderService: found } })).toBe(found);
  });
});
