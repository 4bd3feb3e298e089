import { describe, expect, it } from 'vitest';

import { breakLongRuns } from './markdown';
import { runParts } from './markdown_runs';

describe('the parts a block of long text is drawn in', () => {
  it.each([
    ['one word broken for the renderer', breakLongRuns('w'.repeat(32 * 1024))],
    ['prose', 'Lorem ipsum dolor sit amet, consectetur. '.repeat(800)],
    ['surrogate pairs without a break', '🐢'.repeat(5000)],
    ['letters without a break', 'x'.repeat(10_000)],
    ['a short text', 'short'],
  ])('make the text again, none longer than a part: %s', (_, text) => {
    const parts = runParts(text, 1024);
    expect(parts.join('')).toBe(text);
    for (const part of parts) {
      expect(part.length).toBeGreaterThan(0);
      expect(part.length).toBeLessThanOrEqual(1024);
      // No pair is cut.
      expect(/^[\udc00-\udfff]|[\ud800-\udbff]$/.test(part)).toBe(false);
    }
  });

  it('end after a space or a zero-width space where the last quarter has one', () => {
    const prose = runParts('Lorem ipsum dolor sit amet. '.repeat(200), 1024);
    expect(prose.slice(0, -1).every((part) => part.endsWith(' '))).toBe(true);
    const word = runParts(breakLongRuns('w'.repeat(8192)), 1024);
    expect(word.slice(0, -1).every((part) => part.endsWith('\u200b'))).toBe(true);
    expect(runParts('x'.repeat(2500), 1024).map((part) => part.length)).toEqual([1024, 1024, 452]);
  });
});
