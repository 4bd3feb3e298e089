import { describe, expect, it } from 'vitest';

import table from '../../../tests/fixtures/front_matter_cases.json';
import { frontMatterEnd, parseFrontmatter, readFrontMatterBlock, stripFrontMatter } from './front_matter';

interface Case {
  name: string;
  text: string;
  front_matter: { scalars: Record<string, string>; lists: Record<string, string[]> } | null;
  body: string;
}

const cases = (table as { cases: Case[] }).cases;

describe('readFrontMatterBlock', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const block = readFrontMatterBlock(c.text);
    if (c.front_matter === null) {
      expect(block).toBeNull();
    } else {
      // Compared as plain objects: the maps have no prototype.
      expect(block && { scalars: { ...block.scalars }, lists: { ...block.lists } }).toEqual(c.front_matter);
    }
  });
});

describe('stripFrontMatter and parseFrontmatter', () => {
  it.each(cases.map((c) => [c.name, c] as const))('body of %s', (_name, c) => {
    expect(stripFrontMatter(c.text)).toBe(c.body);
    const parsed = parseFrontmatter(c.text);
    expect(parsed.body).toBe(c.body);
    expect(parsed.bodyStart).toBe(c.text.length - c.body.length);
    expect(frontMatterEnd(c.text)).toBe(parsed.bodyStart);
  });

  it('gives the scalars as fields and the lists apart, the same for CR LF', () => {
    for (const text of [
      '---\ntitle: "Plan: phase 2"\ntags: [a, b]\n---\nBody',
      '---\r\ntitle: "Plan: phase 2"\r\ntags: [a, b]\r\n---\r\nBody',
    ]) {
      const parsed = parseFrontmatter(text);
      expect({ ...parsed.fields }).toEqual({ title: 'Plan: phase 2' });
      expect({ ...parsed.lists }).toEqual({ tags: ['a', 'b'] });
      expect(parsed.body).toBe('Body');
    }
  });

  it('keeps a key named like an object member as a plain entry', () => {
    const parsed = parseFrontmatter('---\n__proto__: x\n---\n');
    expect(Object.keys(parsed.fields)).toEqual(['__proto__']);
    expect(parsed.fields.__proto__).toBe('x');
  });
});
