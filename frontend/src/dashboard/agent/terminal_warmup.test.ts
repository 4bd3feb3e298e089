import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { WARM_UP_END, warmUp, warmUpScreens, type WarmTerminal } from './terminal_warmup';

const ESC = '\u001b';

// The lines of a screen: each line's SGR parameters and its printed text.
function lines(screen: string): { sgr: string; text: string }[] {
  return screen
    .split('\r\n')
    .filter((line) => line !== '')
    .map((line) => {
      const body = line.replace(`${ESC}[?25l`, '');
      const match = new RegExp(`^${ESC}\\[([0-9;]*)m(.*)${ESC}\\[0m$`, 'su').exec(body);
      if (!match) throw new Error(`not a warm-up line: ${JSON.stringify(line)}`);
      return { sgr: match[1]!, text: match[2]! };
    });
}

describe('warm-up screens', () => {
  it.each([
    [50, 150],
    [24, 80],
    [5, 12],
  ])('on %i rows by %i columns: lines within the width, in the ink, enough to scroll', (rows, cols) => {
    const [first, plain, bold] = warmUpScreens(rows, cols, '#1c1a16');
    expect(first!.startsWith(`${ESC}[?25l`)).toBe(true); // the cursor hidden
    const all = [first!, plain!, bold!].flatMap(lines);
    for (const line of all) {
      expect(Array.from(line.text).length).toBeLessThan(cols);
      // eslint-disable-next-line no-control-regex -- no escape character may reach a line
      expect(line.text).not.toMatch(/[\r\n\u001b]/u);
      // The ink comes last, so that no style's own colour is drawn.
      expect(line.sgr.endsWith('38;2;28;26;22')).toBe(true);
    }
    expect(lines(first!).length).toBeGreaterThan(rows);
    // Every printable ASCII character and mark, plain and then bold.
    const printable = Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i));
    const plainText = lines(plain!)
      .map((line) => line.text)
      .join('');
    const boldText = lines(bold!)
      .map((line) => line.text)
      .join('');
    for (const char of [...printable, '\u25cf', '\u23bf', '\u273b', '\u2026']) {
      expect(plainText).toContain(char);
      expect(boldText).toContain(char);
    }
    expect(lines(plain!).every((line) => line.sgr === '0;38;2;28;26;22')).toBe(true);
    expect(lines(bold!).every((line) => line.sgr === '0;1;38;2;28;26;22')).toBe(true);
  });

  it('conceals the text when the ink is not a colour it can match', () => {
    for (const line of warmUpScreens(10, 80, 'rgb(0,0,0)').flatMap(lines)) expect(line.sgr.endsWith(';8')).toBe(true);
  });
});

// A terminal whose parse and draws the test runs by hand.
function fakeTerminal() {
  const writes: { data: string; parsed?: () => void }[] = [];
  const listeners = new Set<() => void>();
  const terminal: WarmTerminal = {
    rows: 24,
    cols: 80,
    write: (data, parsed) => {
      writes.push({ data, parsed });
    },
    onRender: (listener) => {
      listeners.add(listener);
      return { dispose: () => listeners.delete(listener) };
    },
  };
  const parse = () =>
    writes.forEach((write) => {
      const done = write.parsed;
      write.parsed = undefined;
      done?.();
    });
  const render = () => [...listeners].forEach((listener) => listener());
  return { terminal, writes, parse, render, listeners };
}

describe('warm-up', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('draws each screen once it is parsed, then clears and is ready once the clearing is parsed', () => {
    const { terminal, writes, parse, render, listeners } = fakeTerminal();
    const ready = vi.fn();
    warmUp(terminal, '#1c1a16', ready);
    const screens = warmUpScreens(24, 80, '#1c1a16');
    expect(writes.map((w) => w.data)).toEqual([screens[0]]);
    render(); // a draw before the parse shows the screen before it
    expect(writes).toHaveLength(1);
    for (let i = 1; i <= screens.length; i += 1) {
      parse();
      render();
      expect(writes.map((w) => w.data)).toEqual([
        ...screens.slice(0, i),
        ...(i < screens.length ? [screens[i]] : [WARM_UP_END]),
      ]);
    }
    expect(ready).not.toHaveBeenCalled();
    parse();
    expect(ready).toHaveBeenCalledTimes(1);
    expect(listeners.size).toBe(0);
    render();
    vi.runAllTimers();
    expect(ready).toHaveBeenCalledTimes(1);
    expect(writes).toHaveLength(screens.length + 1);
  });

  it('goes on after the timeout when the terminal draws nothing', () => {
    const { terminal, writes, parse } = fakeTerminal();
    const ready = vi.fn();
    warmUp(terminal, '#1c1a16', ready, 100);
    for (let i = 0; i < 3; i += 1) {
      parse();
      vi.advanceTimersByTime(100);
    }
    expect(writes.at(-1)!.data).toBe(WARM_UP_END);
    parse();
    expect(ready).toHaveBeenCalledTimes(1);
  });

  it('after a cancel writes nothing more and is never ready', () => {
    const { terminal, writes, parse, render, listeners } = fakeTerminal();
    const ready = vi.fn();
    const cancel = warmUp(terminal, '#1c1a16', ready);
    parse();
    cancel();
    render();
    vi.runAllTimers();
    expect(writes).toHaveLength(1);
    expect(listeners.size).toBe(0);
    // Cancelled while the clearing is being parsed: still not ready.
    const second = fakeTerminal();
    const cancelLate = warmUp(second.terminal, '#1c1a16', ready);
    for (let i = 0; i < 3; i += 1) {
      second.parse();
      second.render();
    }
    expect(second.writes.at(-1)!.data).toBe(WARM_UP_END);
    cancelLate();
    second.parse();
    expect(ready).not.toHaveBeenCalled();
  });
});
