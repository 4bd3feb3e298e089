import { describe, expect, it } from 'vitest';

import { joinFrontMatter, metaBadges, splitFrontMatter } from './document_head';
import { type Locale, translateIn } from '../shared/core/i18n';

const tIn = (locale: Locale) =>
  Object.assign((key: string, args?: Record<string, unknown>) => translateIn(locale, key, args), {
    has: (key: string) => translateIn(locale, key) !== key,
  });

describe('front matter', () => {
  it('keeps the block byte for byte, empty values included, and splits the fields', () => {
    const block = '---\ntitle: Onboarding\ntags:\nimportance: 0.8\nempty: \n---\n';
    const split = splitFrontMatter(`${block}# Onboarding\n\nText.\n`);
    expect(split.block).toBe(block);
    expect(split.body).toBe('# Onboarding\n\nText.\n');
    expect(split.fields).toEqual({ title: 'Onboarding', importance: '0.8' });
    expect(joinFrontMatter(split.block, 'New text\n')).toBe(`${block}New text\n`);
  });

  it('keeps a CR LF block byte for byte, and reads its values as the back end does', () => {
    const block = '---\r\ntitle: "Plan: phase 2"\r\ntype: fact\r\n---\r\n';
    const split = splitFrontMatter(`${block}Body\r\n`);
    expect(split).toEqual({ block, fields: { title: 'Plan: phase 2', type: 'fact' }, body: 'Body\r\n' });
    expect(joinFrontMatter(split.block, 'New\n')).toBe(`${block}New\n`);
  });

  it('puts a line break after a closing line that ended the file', () => {
    const split = splitFrontMatter('---\ntitle: x\n---');
    expect(split.block).toBe('---\ntitle: x\n---');
    expect(split.body).toBe('');
    expect(joinFrontMatter(split.block, 'Text\n')).toBe('---\ntitle: x\n---\nText\n');
    expect(joinFrontMatter(split.block, '')).toBe('---\ntitle: x\n---');
  });

  it.each([
    ['no block', '# Title\n'],
    ['unclosed block', '---\ntitle: x\nbody'],
  ])('a text with %s is all body', (_, text) => {
    expect(splitFrontMatter(text)).toEqual({ block: '', fields: {}, body: text });
    expect(joinFrontMatter('', 'Rendered\n')).toBe('Rendered\n');
  });

  it('shows the badges present, in order', () => {
    expect(metaBadges({ section: 'Ops', confidence: '0.9', type: 'fact', title: 'x' }, tIn('en'), 'en')).toEqual([
      'Fact',
      'confidence: 0.9',
      'Ops',
    ]);
    // In Polish every badge is Polish, numbers with a decimal comma; a type
    // the catalogue does not know stays as written.
    expect(metaBadges({ type: 'procedure', importance: '0.8', confidence: '0.9' }, tIn('pl'), 'pl')).toEqual([
      'Procedura',
      'waga: 0,8',
      'pewność: 0,9',
    ]);
    expect(metaBadges({ type: 'memo', importance: 'high' }, tIn('pl'), 'pl')).toEqual(['memo', 'waga: high']);
  });
});
