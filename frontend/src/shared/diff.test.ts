import { describe, expect, it } from 'vitest';

import { lineDiff } from './diff';

describe('version diff', () => {
  it('shows the oldest version as all lines added and deletions before additions on ties', () => {
    expect(lineDiff('', 'a\nb\n')).toEqual({
      kind: 'lines',
      lines: [
        { kind: 'add', text: 'a' },
        { kind: 'add', text: 'b' },
      ],
    });
    expect(lineDiff('a\nx\nc', 'a\ny\nc')).toEqual({
      kind: 'lines',
      lines: [
        { kind: 'ctx', text: 'a' },
        { kind: 'del', text: 'x' },
        { kind: 'add', text: 'y' },
        { kind: 'ctx', text: 'c' },
      ],
    });
  });

  it('refuses texts over 2,000 lines', () => {
    const big = Array.from({ length: 2001 }, (_, i) => `line ${i}`).join('\n');
    expect(lineDiff(big, 'a').kind).toBe('too-big');
    expect(lineDiff('a', big.split('\n').slice(0, 2000).join('\n')).kind).toBe('lines');
  });
});
