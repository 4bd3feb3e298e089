import { describe, expect, it } from 'vitest';

import { limited } from './limit';

const list = (n: number) => Array.from({ length: n }, (_, i) => i);

describe('a long list shown in part', () => {
  it.each([
    // length, open, keep, shown, hidden
    [120, false, -1, 20, 100],
    [120, true, -1, 120, 0],
    [25, false, -1, 25, 0],
    [26, false, -1, 20, 6],
    [0, false, -1, 0, 0],
    [120, false, 19, 20, 100],
    [120, false, 57, 120, 0],
  ])('of %i items (open %s, keeping %i) shows %i and hides %i', (length, open, keep, shown, hidden) => {
    const part = limited(list(length), open, 20, keep);
    expect(part.shown).toHaveLength(shown);
    expect(part.hidden).toBe(hidden);
    expect(part.shown).toEqual(list(length).slice(0, shown));
  });
});
