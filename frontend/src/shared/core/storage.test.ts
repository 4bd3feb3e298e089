import { afterEach, describe, expect, it, vi } from 'vitest';

import { BlockedStorage, MemoryStorage, installStorage } from '../testing/fakes';
import { StorageKeys, readStorage, readStorageJson, removeStorage, writeStorage, writeStorageJson } from './storage';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('storage keys', () => {
  it('names the keys of a root without trailing slashes', () => {
    expect(StorageKeys.tabs('/home/u/work//')).toBe('mvl.tabs:/home/u/work');
    expect(StorageKeys.pinned('/home/u/work/')).toBe('mvl.pinned:/home/u/work');
    expect(StorageKeys.visit('/home/u/work')).toBe('mvl.visit:/home/u/work');
  });

  it('keeps the root of the team-sync keys exactly as given, and has keys without a root', () => {
    expect(StorageKeys.crewLastSync('/w/')).toBe('mvl.crewLastSync:/w/');
    expect(StorageKeys.crewConflicts('/w')).toBe('mvl.crewConflicts:/w');
    expect(StorageKeys.crewLastSync(null)).toBe('mvl.crewLastSync');
    expect(StorageKeys.crewConflicts('')).toBe('mvl.crewConflicts');
    expect(StorageKeys.crewSyncLegacy('/w')).toBe('mvl.crewSync:/w');
  });

  it('builds the keys of files, cards and collections', () => {
    expect(StorageKeys.reviewNotes('/w/p/a.md')).toBe('mvl.reviewNotes:/w/p/a.md');
    expect(StorageKeys.marginKept('/w/p/a.md')).toBe('mvl.margin.kept:/w/p/a.md');
    expect(StorageKeys.pmDraft(42, '2025-W07')).toBe('mvl.pmDraft:42:2025-W07');
    expect(StorageKeys.pmRecipients(42)).toBe('mvl.pmRecipients:42');
    expect(StorageKeys.knowChat(7)).toBe('mvl.knowChat.7');
    expect(StorageKeys.pageReport(3, 2, 'p-4')).toBe('mvl.pageReport.3.2.p-4');
    expect(StorageKeys.editorModelTier).toBe('editor-model-tier');
    expect(StorageKeys.todayPickHidden).toBe('mvl.todayPick.hidden');
  });
});

describe('guarded access', () => {
  it('reads, writes and removes values', () => {
    const store = new MemoryStorage();
    installStorage(store);
    writeStorage('mvl.theme', 'dark');
    expect(readStorage('mvl.theme')).toBe('dark');
    writeStorageJson('mvl.lastAgent', { cwd: '/w', label: 'w', tool: 'claude' });
    expect(readStorageJson('mvl.lastAgent')).toEqual({ cwd: '/w', label: 'w', tool: 'claude' });
    removeStorage('mvl.theme');
    expect(readStorage('mvl.theme')).toBeNull();
  });

  it('gives nothing for absent or unparsable JSON', () => {
    installStorage(new MemoryStorage({ 'mvl.tabs:/w': '[{"kind":' }));
    expect(readStorageJson('mvl.tabs:/w')).toBeUndefined();
    expect(readStorageJson('mvl.lastAgent')).toBeUndefined();
  });

  it('never throws on a blocked store or no store at all', () => {
    for (const store of [new BlockedStorage(), undefined]) {
      installStorage(store);
      expect(readStorage('mvl.locale')).toBeNull();
      expect(() => writeStorage('mvl.locale', 'en')).not.toThrow();
      expect(() => writeStorageJson('mvl.tabs:/w', [])).not.toThrow();
      expect(() => removeStorage('mvl.locale')).not.toThrow();
      expect(readStorageJson('mvl.tabs:/w')).toBeUndefined();
    }
  });
});
