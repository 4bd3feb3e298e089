import { describe, expect, it } from 'vitest';

import type { WorkspaceFolder } from '../../shared/api';
import {
  firstFoldersOf,
  readWorkspace,
  startFirstView,
  takeFirstFolders,
  takeFirstWorkspace,
  type WorkspaceReads,
} from './first_view';

const folder = { path: '/ws/a', name: 'a', isProject: true } as WorkspaceFolder;

function reads(over: Partial<WorkspaceReads> = {}) {
  const calls: string[] = [];
  const base: WorkspaceReads = {
    getWorkspace: async () => {
      calls.push('workspace');
      return '/ws';
    },
    listDir: async (path) => {
      calls.push(`list ${path}`);
      return [{}];
    },
    workspaceFolders: async () => {
      calls.push('folders');
      return [folder];
    },
  };
  return { calls, reads: { ...base, ...over } };
}

describe('the first view data', () => {
  it.each([
    ['a workspace with files', {}, { root: '/ws', empty: false }],
    ['an empty workspace', { listDir: async () => [] }, { root: '/ws', empty: true }],
    [
      'an unlistable workspace',
      {
        listDir: async () => {
          throw 'denied';
        },
      },
      { root: '/ws', empty: true },
    ],
    ['no workspace', { getWorkspace: async () => null }, { root: null, empty: false }],
    [
      'an unreadable setting',
      {
        getWorkspace: async () => {
          throw 'broken';
        },
      },
      { root: null, empty: false },
    ],
  ])('reads %s', async (_name, over, expected) => {
    expect(await readWorkspace(reads(over as Partial<WorkspaceReads>).reads)).toEqual(expected);
  });

  it('asks for the folders beside the listing and hands each answer out once', async () => {
    const { calls, reads: program } = reads();
    startFirstView(program);
    const first = takeFirstWorkspace();
    expect(takeFirstWorkspace()).toBeNull();
    expect(await first).toEqual({ root: '/ws', empty: false });
    expect(calls).toEqual(['workspace', 'folders', 'list /ws']);
    expect(firstFoldersOf('/other')).toBeNull();
    expect(firstFoldersOf('/ws')).toEqual([folder]);
    expect(takeFirstFolders('/ws')).toEqual([folder]);
    expect(takeFirstFolders('/ws')).toBeNull();
  });

  it('keeps no folders when their read failed', async () => {
    startFirstView(
      reads({
        workspaceFolders: async () => {
          throw 'busy';
        },
      }).reads,
    );
    expect(await takeFirstWorkspace()).toEqual({ root: '/ws', empty: false });
    expect(firstFoldersOf('/ws')).toBeNull();
  });
});
