import { describe, expect, it } from 'vitest';

import { applicationOrder } from './edit_proposals';

describe('applying an edit proposal', () => {
  it('applies from the highest block down and skips what lies outside the document', () => {
    const edits = [
      { blockIndex: 2, action: 'delete' as const },
      { blockIndex: 5, action: 'delete' as const },
      { blockIndex: 6, action: 'replace' as const, newText: 'x' },
      { blockIndex: 0, action: 'insert' as const, newText: '' },
      { blockIndex: 5, action: 'insert' as const, newText: 'after five' },
      { blockIndex: -1, action: 'delete' as const },
    ];
    expect(applicationOrder(edits, 6).map((e) => [e.edit.blockIndex, e.position])).toEqual([
      [5, 1],
      [5, 4],
      [2, 0],
    ]);
  });
});
