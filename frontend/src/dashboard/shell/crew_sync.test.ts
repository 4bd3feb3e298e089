import { beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

let api: typeof import('./crew_sync');

beforeEach(async () => {
  freshPage('en');
  api = await import('./crew_sync');
});

describe('crewSyncAll', () => {
  it('syncs the projects that are not archived, adds up and keeps going after a failure', async () => {
    const calls: string[] = [];
    const result = await api.crewSyncAll({
      listFolders: async () => {
        calls.push('list');
        return [
          { name: 'Alpha', path: '/w/Alpha', isProject: true, status: 'active' },
          { name: 'notes', path: '/w/notes', isProject: false, status: null },
          { name: 'Old', path: '/w/Old', isProject: true, status: 'archived' },
          { name: 'Beta', path: '/w/Beta', isProject: true, status: 'planning' },
          { name: 'Gamma', path: '/w/Gamma', isProject: true },
        ];
      },
      syncProject: async (path) => {
        calls.push(path);
        if (path === '/w/Beta') throw 'Serwer niedostępny';
        return {
          uploaded: 2,
          downloaded: 1,
          deleted: 0,
          conflicts: 1,
          errors: path === '/w/Alpha' ? ['a.md: too big'] : [],
        };
      },
    });
    expect(calls).toEqual(['list', '/w/Alpha', '/w/Beta', '/w/Gamma']);
    expect(result.report).toEqual({
      uploaded: 4,
      downloaded: 2,
      deleted: 0,
      conflicts: 2,
      errors: ['Alpha/a.md: too big', 'Beta: Serwer niedostępny'],
    });
    expect(result.errors).toEqual(result.report.errors);
    expect(result.conflictProjects).toEqual(['/w/Alpha', '/w/Gamma']);
  });

  it('rejects when the workspace cannot be listed', async () => {
    const syncProject = vi.fn();
    await expect(api.crewSyncAll({ listFolders: () => Promise.reject('no_workspace'), syncProject })).rejects.toBe(
      'no_workspace',
    );
    expect(syncProject).not.toHaveBeenCalled();
  });

  it('names the storage keys of the last sync', () => {
    expect(api.crewKeys('/w')).toEqual({ lastSync: 'mvl.crewLastSync:/w', conflicts: 'mvl.crewConflicts:/w' });
    expect(api.crewKeys(null)).toEqual({ lastSync: 'mvl.crewLastSync', conflicts: 'mvl.crewConflicts' });
  });
});
