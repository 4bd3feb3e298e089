import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';

import { differsFrom } from './EditView';
import { paragraphHash, splitParagraphs } from './paragraphs';

describe('paragraph splitter', () => {
  it('skips front matter, keeps fenced code whole and numbers comments', () => {
    const text =
      '---\ntitle: A\n---\n# Head\n\n<!-- note -->\n\n```js\nx\n\ny\n```\n\n- a\n- b\n\n> q\n> r\n\nplain\ntext';
    const blocks = splitParagraphs(text);
    expect(blocks.map((b) => [b.n, b.kind])).toEqual([
      [1, 'heading'],
      [2, 'comment'],
      [3, 'code'],
      [4, 'list'],
      [5, 'quote'],
      [6, 'para'],
    ]);
    expect(blocks[2].text).toBe('```js\nx\n\ny\n```');
    expect(blocks[5].text).toBe('plain\ntext');
  });

  it('handles only front matter, unclosed fences, doubled markers and CRLF', () => {
    expect(splitParagraphs('---\ntitle: A\n---\n')).toEqual([]);
    expect(splitParagraphs('```\na\n\nb').map((b) => b.kind)).toEqual(['code']);
    expect(splitParagraphs('```js```\n\nnext').length).toBe(2);
    const crlf = splitParagraphs('---\r\ntitle: A\r\n---\r\none\r\ntwo\r\n\r\nthree\r\n');
    expect(crlf.map((b) => b.text)).toEqual(['one\r\ntwo', 'three']);
  });

  it('numbers from where the back end reads the body: after the whole closing line, past a byte order mark', () => {
    // The closing line's text after its dashes is no paragraph.
    const closed = splitParagraphs('---\ntitle: A\n--- x\nbody\n');
    expect(closed.map((b) => [b.text, b.from])).toEqual([['body', 19]]);
    expect(splitParagraphs('\ufeff---\ntitle: A\n---\nbody').map((b) => b.text)).toEqual(['body']);
    // A block never closed is text like any other.
    expect(splitParagraphs('---\ntitle: A\n\nbody').map((b) => b.text)).toEqual(['---\ntitle: A', 'body']);
  });

  it('gives the same hash to the same words in other spacing', () => {
    expect(paragraphHash('a  b\nc')).toBe(paragraphHash(' a b c '));
    expect(paragraphHash('')).toBe('811c9dc5');
  });
});

describe('unsaved check', () => {
  const doc = (text: string) => Text.of(text.split('\n'));
  it.each([
    ['a\nb\n', 'a\nb\n', false],
    ['', '', false],
    ['a\nb\n', 'a\nb', true],
    ['a\nbc', 'a\ncb', true],
    ['ab\nc', 'a\nbc', true],
    ['a\nb', null, true],
  ])('%j against %j', (text, saved, differs) => {
    expect(differsFrom(doc(text), saved)).toBe(differs);
  });

  it('compares a long text made of many chunks', () => {
    const text = Array.from({ length: 5000 }, (_, i) => `line ${i} of the document`).join('\n');
    expect(differsFrom(doc(text), text)).toBe(false);
    const changed = `${text.slice(0, 60000)}X${text.slice(60001)}`;
    expect(differsFrom(doc(text), changed)).toBe(true);
  });
});
