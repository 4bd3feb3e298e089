import { describe, expect, it } from 'vitest';

import { AUTO_SAVE_LABEL, entryName } from './history';
import { type Locale, translateIn } from '../shared/core/i18n';

const tIn = (locale: Locale) =>
  Object.assign((key: string, args?: Record<string, unknown>) => translateIn(locale, key, args), {
    has: (key: string) => translateIn(locale, key) !== key,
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
