import { describe, expect, it } from 'vitest';

import {
  AUTO_SAVE_LABEL,
  entryName,
  joinFrontMatter,
  mayAutoSave,
  metaBadges,
  noticeAfterSave,
  applicationOrder,
  previewPlan,
  splitFrontMatter,
  withoutEmptyListItems,
} from './rules';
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

  it.each([
    ['no block', '# Title\n'],
    ['CR LF line breaks', '---\r\ntitle: x\r\n---\r\nbody'],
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

describe('what the page says after a save', () => {
  it.each([
    ['a save that went through', { ok: true } as const, { kind: 'none' }, true],
    [
      'a card changed on disk since it was read',
      { ok: false, error: 'file_changed_on_disk' } as const,
      { kind: 'changed' },
      false,
    ],
    [
      'any other failure',
      { ok: false, error: 'Permission denied (os error 13)' } as const,
      { kind: 'failed', message: 'Permission denied (os error 13)' },
      true,
    ],
  ])('%s', (_case, outcome, notice, autoSaves) => {
    expect(noticeAfterSave(outcome)).toEqual(notice);
    expect(mayAutoSave(noticeAfterSave(outcome))).toBe(autoSaves);
  });
});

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

describe('history entry names', () => {
  const t = (key: string) => `<${key}>`;
  it.each([
    [{ source: 'user.save', label: AUTO_SAVE_LABEL }, '<editor.snapshot.autoSave>'],
    [{ source: 'user.save', label: 'Przed zmianami AI' }, '<editor.snapshot.beforeAi>'],
    [{ source: 'user.revert', label: 'Szkic' }, 'Szkic'],
    [{ source: 'ai.apply', label: '' }, '<editor.source.aiApply>'],
    [{ source: 'tool.other', label: '' }, 'tool.other'],
  ])('%o is shown as %s', (entry, shown) => {
    expect(entryName(entry, t)).toBe(shown);
  });

  // A label recorded by a page in one language reads in the other; the
  // user's own label inside "Restored: …" stays as written.
  it.each([
    ['pl', 'Restored: First draft', 'Przywrócono: First draft'],
    ['pl', 'Restored: Auto-save', 'Przywrócono: Autozapis'],
    ['en', 'Przywrócono: Przed przywróceniem', 'Restored: Before restoring'],
    ['en', 'AI edits accepted', 'AI edits accepted'],
  ] as const)('in %s, %s reads %s', (locale, label, shown) => {
    expect(entryName({ source: 'user.revert', label }, tIn(locale))).toBe(shown);
  });
});
