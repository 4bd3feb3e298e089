import { describe, expect, it } from 'vitest';

import { mayAutoSave, noticeAfterSave } from './saving';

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
