import { describe, expect, it } from 'vitest';

import { jsonPieces } from './json_pieces';

const long = 'ab"c\\d\n\u0001żółw 🐢 '.repeat(40);

const VALUES: [string, unknown][] = [
  ['a long text with escapes and surrogate pairs', long],
  ['a pair at every cut', '🐢'.repeat(50)],
  ['lone surrogates', `x\ud800y\udc00${'z'.repeat(30)}\ud83d`],
  [
    'a chat file',
    {
      messages: [
        { role: 'ai', text: long, hasDiff: false },
        { role: 'user', text: 'hi' },
      ],
      llmHistory: [],
    },
  ],
  ['nested containers, empty ones among them', [[], {}, [long, [1, [2, { a: long, b: [] }]]], { c: {} }]],
  ['values without JSON text', { u: undefined, f: () => 1, s: Symbol('s'), list: [undefined, () => 1, long] }],
  ['numbers, booleans and null', { n: [1, -0, 1.5e300, NaN, Infinity], b: [true, false], z: null, t: long }],
  [
    'toJSON and boxed values',
    { when: new Date(0), own: { toJSON: () => long }, boxed: [new String(long), new Number(4), new Boolean(false)] },
  ],
  ['a small value', { a: 1 }],
  ['a plain number', 42],
];

describe('JSON text in pieces', () => {
  it.each(VALUES)("joins to the engine's text: %s", (_, value) => {
    for (const indent of [0, 2, 4]) {
      for (const piece of [2, 3, 7, 64, 64 * 1024]) {
        const pieces = [...jsonPieces(value, indent, piece)];
        expect(pieces.join('')).toBe(JSON.stringify(value, null, indent));
        if (piece < 64) {
          // No piece is much more than a slice of text, escaped.
          expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(Math.max(6 * piece, 40));
        }
      }
    }
  });

  it('writes a long text in many pieces and a short value in one', () => {
    expect([...jsonPieces('x'.repeat(100), 0, 10)]).toHaveLength(12);
    expect([...jsonPieces({ a: [1, 2], b: 'c' }, 2, 64)]).toEqual([JSON.stringify({ a: [1, 2], b: 'c' }, null, 2)]);
    expect([...jsonPieces(undefined)]).toEqual(['null']);
  });

  it('throws on a cyclic value, as the engine does', () => {
    const cyclic: Record<string, unknown> = { text: 'x'.repeat(100) };
    cyclic.self = cyclic;
    expect(() => [...jsonPieces(cyclic, 0, 10)]).toThrow(TypeError);
    expect(() => JSON.stringify(cyclic)).toThrow(TypeError);
  });
});
