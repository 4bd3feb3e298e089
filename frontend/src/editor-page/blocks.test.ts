import { describe, expect, it } from 'vitest';

import { previewPlan, withoutEmptyListItems } from './blocks';

describe('previewing a version', () => {
  it('marks what the current text added and what it removed', () => {
    expect(previewPlan(['# T', 'new', 'kept', ''], ['# T', 'old', 'kept', 'gone'])).toEqual({
      inserted: [1],
      removed: [
        { after: 1, text: 'old' },
        { after: 3, text: 'gone' },
      ],
    });
  });

  it('shows no marks when every block still exists, in any order', () => {
    expect(previewPlan(['b', 'a', 'c'], ['a', 'b', 'c'])).toEqual({ inserted: [], removed: [] });
  });

  it('places removed text past the end after the last block', () => {
    expect(previewPlan(['a'], ['a', 'x', 'y']).removed).toEqual([
      { after: 0, text: 'x' },
      { after: 0, text: 'y' },
    ]);
    expect(previewPlan([], ['x']).removed).toEqual([{ after: -1, text: 'x' }]);
  });
});

describe('empty list items', () => {
  type B = { type: string; content?: unknown; children: B[] };
  const text = (t: string) => [{ type: 'text', text: t, styles: {} }];
  it('go at any depth, with the items that held only them', () => {
    const blocks: B[] = [
      {
        type: 'bulletListItem',
        content: text('keep'),
        children: [
          { type: 'checkListItem', content: [], children: [] },
          {
            type: 'numberedListItem',
            content: text(''),
            children: [{ type: 'bulletListItem', content: [], children: [] }],
          },
        ],
      },
      { type: 'bulletListItem', content: [], children: [] },
      { type: 'paragraph', content: [], children: [] },
    ];
    expect(withoutEmptyListItems(blocks)).toEqual([
      { type: 'bulletListItem', content: text('keep'), children: [] },
      { type: 'paragraph', content: [], children: [] },
    ]);
  });
});
