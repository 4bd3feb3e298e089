import { describe, expect, it } from 'vitest';

import { type MarkerBlock, documentMarkdown, newMarkdownCache, segmentsOf, splitMarked } from './markdown_export';

interface FakeBlock {
  type: string;
  text: string;
}

// A writer with the block editor's joins: a list run as one list, a blank
// line between top-level blocks, an empty paragraph left out, one line feed
// at the end. Counts the blocks it is asked to write.
function fakeWriter() {
  const seen: FakeBlock[] = [];
  const write = (blocks: (FakeBlock | MarkerBlock)[]) => {
    const parts: string[] = [];
    let list: string[] | null = null;
    for (const block of blocks) {
      const text = 'text' in block ? block.text : block.content;
      if ('text' in block) seen.push(block);
      if (block.type === 'bulletListItem') {
        if (!list) parts.push('');
        list = [...(list ?? []), `* ${text}`];
        parts[parts.length - 1] = list.join('\n');
        continue;
      }
      list = null;
      if (text !== '') parts.push(text);
    }
    const out = parts.join('\n\n');
    return out === '' ? '' : `${out}\n`;
  };
  return { write, seen };
}

const p = (text: string): FakeBlock => ({ type: 'paragraph', text });
const li = (text: string): FakeBlock => ({ type: 'bulletListItem', text });

describe('the document as Markdown by segments', () => {
  it('groups a run of list items and leaves every other block alone', () => {
    const blocks = [p('a'), li('1'), { type: 'numberedListItem', text: '2' }, p('b'), li('3')];
    expect(segmentsOf(blocks).map((s) => s.map((b) => b.text))).toEqual([['a'], ['1', '2'], ['b'], ['3']]);
  });

  it('writes what the whole export writes, and again only the segments that changed', () => {
    const writer = fakeWriter();
    const cache = newMarkdownCache<FakeBlock>();
    const doc = [p('# T'), p(''), li('one'), li('two'), p('body'), p('')];
    expect(documentMarkdown(doc, writer.write, cache)).toBe(writer.write(doc));
    writer.seen.length = 0;
    const edited = [doc[0], doc[1], doc[2], li('two!'), doc[4], p('tail')];
    expect(documentMarkdown(edited, writer.write, cache)).toBe('# T\n\n* one\n* two!\n\nbody\n\ntail\n');
    // The list run (one item changed) and the new paragraph, nothing else.
    expect(writer.seen.map((b) => b.text)).toEqual(['one', 'two!', 'tail']);
    expect(documentMarkdown([], writer.write, cache)).toBe('');
  });

  it('writes the whole document when the markers do not come back as written', () => {
    const writer = fakeWriter();
    const doc = [p('a'), p('b')];
    const mangling = (blocks: (FakeBlock | MarkerBlock)[]) => writer.write(blocks).replace(/mvlseg/g, 'x');
    expect(documentMarkdown(doc, mangling, newMarkdownCache())).toBe('a\n\nb\n');
  });

  it.each([
    ['a segment left out', 'M0\n\nb\n\nM1\n', [null, 'b']],
    ['an empty segment kept', '\n\nM0\n\nM1\n', ['', null]],
    ['a segment ending in a line feed', 'a\\\n\n\nM0\n', ['a\\\n']],
  ])('splits an export with %s', (_, output, parts) => {
    expect(
      splitMarked(
        output,
        parts.map((__, i) => `M${i}`),
      ),
    ).toEqual(parts);
  });
});
