import { describe, expect, it } from 'vitest';

import type { AppConfig } from '../shared/api/settings';
import type { SyncedCollection } from '../shared/api/synced_collections';
import {
  NO_SYNC_YET,
  changeQueue,
  formatSyncTime,
  obsidianPath,
  setCollection,
  setSyncDir,
  setSyncInterval,
  syncFailed,
  syncStarted,
  withCollection,
  withStatus,
} from './rules';

const CONFIG: AppConfig = {
  dashboard_url: 'https://crewvault.app',
  sync_dir: '/home/ewa/Documents/mervoline',
  sync_interval_secs: 300,
  autostart: false,
  enabled_collection_ids: [3, 5, 7],
  setup_complete: true,
  workspace_root: '/home/ewa/ws',
  selected_team_id: 5,
  memory_distill: false,
  friction_log: false,
  curation_digest: false,
  digest_interval_hours: 24,
  crew_sync_enabled: false,
  backend_profile: 'portal',
  background_analysis: 'off',
  kwel_notice_seen: true,
  kwel_notice_shown: true,
  ui_locale: 'pl',
};

// The stored configuration as the back end keeps it: read gives a copy of
// what was saved last; `failNext` makes the next save fail.
function store(initial: AppConfig) {
  const state = { stored: structuredClone(initial), saves: 0, failNext: false };
  return {
    state,
    io: {
      read: async () => structuredClone(state.stored),
      // As the back end does: only the keys changed from the record read
      // are written, on the record as stored at that moment.
      save: async (config: AppConfig, base: AppConfig) => {
        if (state.failNext) {
          state.failNext = false;
          throw new Error('disk full');
        }
        state.saves += 1;
        const next: Record<string, unknown> = { ...state.stored };
        for (const [key, value] of Object.entries(config)) {
          if (JSON.stringify(value) !== JSON.stringify((base as unknown as Record<string, unknown>)[key]))
            next[key] = value;
        }
        state.stored = structuredClone(next as unknown as AppConfig);
      },
    },
  };
}

describe('saving a change', () => {
  it('keeps a change another process made between the read and the save', async () => {
    const { state, io } = store(CONFIG);
    const apply = changeQueue({
      read: async () => {
        const read = await io.read();
        // Another process sets the language just after this window read.
        state.stored = { ...state.stored, ui_locale: 'en' };
        return read;
      },
      save: io.save,
    });
    await apply(setSyncInterval(900));
    expect(state.stored.sync_interval_secs).toBe(900);
    expect(state.stored.ui_locale).toBe('en');
  });

  it('moves a collection toggled twice to the end of the enabled list', async () => {
    const { state, io } = store(CONFIG);
    const apply = changeQueue(io);
    expect((await apply(setCollection(5, false))).enabled_collection_ids).toEqual([3, 7]);
    expect((await apply(setCollection(5, true))).enabled_collection_ids).toEqual([3, 7, 5]);
    expect(state.stored.enabled_collection_ids).toEqual([3, 7, 5]);
  });

  it('keeps what another window changed after this one opened', async () => {
    const { state, io } = store(CONFIG);
    const apply = changeQueue(io);
    const openedWith = await io.read();
    // The dashboard switches the language, the team and the project sync.
    state.stored = { ...state.stored, ui_locale: 'en', selected_team_id: 9, crew_sync_enabled: true };
    const saved = await apply(setSyncInterval(900));
    expect(state.stored).toEqual({
      ...openedWith,
      ui_locale: 'en',
      selected_team_id: 9,
      crew_sync_enabled: true,
      sync_interval_secs: 900,
    });
    expect(saved).toEqual(state.stored);
  });

  it('runs changes asked for together one after another, each on the stored record', async () => {
    const { state, io } = store(CONFIG);
    const apply = changeQueue(io);
    const results = await Promise.all([
      apply(setCollection(9, true)),
      apply(setSyncDir('/srv/kb')),
      apply(setCollection(3, false)),
    ]);
    expect(state.saves).toBe(3);
    expect(state.stored).toEqual({ ...CONFIG, enabled_collection_ids: [5, 7, 9], sync_dir: '/srv/kb' });
    expect(results[2]).toEqual(state.stored);
  });

  it('rejects a failed save and goes on with the next change', async () => {
    const { state, io } = store(CONFIG);
    const apply = changeQueue(io);
    state.failNext = true;
    const failed = apply(setSyncInterval(60));
    const next = apply(setSyncDir('/srv/kb'));
    await expect(failed).rejects.toThrow('disk full');
    expect((await next).sync_interval_secs).toBe(300);
    expect(state.stored.sync_dir).toBe('/srv/kb');
  });
});

describe('withCollection', () => {
  it.each([
    [[3, 5], 7, true, [3, 5, 7]],
    [[3, 5], 3, true, [3, 5]],
    [[3, 5], 3, false, [5]],
    [[3, 5], 7, false, [3, 5]],
    [[], 1, true, [1]],
  ])('%j with %i switched %s gives %j', (ids, id, enabled, expected) => {
    expect(withCollection(ids, id, enabled)).toEqual(expected);
  });
});

describe('obsidianPath', () => {
  const mirrored: SyncedCollection[] = [
    { team: 'Fundacja', name: 'Granty', path: '/ws/.mervoline/knowledge/Fundacja/Granty', hasObsidianVault: false },
    { team: 'Szkoła', name: 'Procedury', path: '/ws/.mervoline/knowledge/Szkoła/Procedury', hasObsidianVault: true },
    {
      team: 'Fundacja',
      name: 'Procedury',
      path: '/ws/.mervoline/knowledge/Fundacja/Procedury',
      hasObsidianVault: false,
    },
  ];
  it.each([
    ['Fundacja', 'Granty', '/ws/.mervoline/knowledge/Fundacja/Granty'],
    ['Fundacja', 'Procedury', '/ws/.mervoline/knowledge/Fundacja/Procedury'],
    ['Szkoła', 'Procedury', '/ws/.mervoline/knowledge/Szkoła/Procedury'],
    // The same name in another team is that team's folder, not this one's.
    ['Szkoła', 'Granty', null],
    ['Fundacja', 'Archiwum', null],
  ])('%s / %s opens %s', (team, name, expected) => {
    expect(obsidianPath(team, name, mirrored)).toBe(expected);
  });
});

describe('the sync status', () => {
  it('ends the syncing state on a failed pass and shows its error', () => {
    const running = syncStarted({ syncing: false, lastSync: '2026-12-01T08:00:00Z', lastError: 'old' });
    expect(running).toEqual({ syncing: true, lastSync: '2026-12-01T08:00:00Z', lastError: null });
    expect(syncFailed(running, 'API error: 500')).toEqual({
      syncing: false,
      lastSync: '2026-12-01T08:00:00Z',
      lastError: 'API error: 500',
    });
  });

  it('takes the reported status, keeping an error heard during the pass', () => {
    const heard = syncFailed(syncStarted(NO_SYNC_YET), 'Granty: offline');
    const done = { isSyncing: false, lastSync: '2026-12-27T09:00:00Z', lastError: null };
    expect(withStatus(heard, done)).toEqual({
      syncing: false,
      lastSync: '2026-12-27T09:00:00Z',
      lastError: 'Granty: offline',
    });
    // The pass goes on after one collection failed.
    expect(withStatus(heard, { ...done, isSyncing: true }).syncing).toBe(true);
    expect(withStatus(heard, { ...done, lastError: 'Token expired' }).lastError).toBe('Token expired');
    expect(withStatus(NO_SYNC_YET, done).lastError).toBeNull();
  });

  it('writes the last sync time in the language', () => {
    const at = new Date(2026, 11, 27, 9, 5).toISOString();
    expect(formatSyncTime(at, 'en')).toBe('27 Dec 2026, 09:05');
    expect(formatSyncTime(at, 'pl')).toBe('27.12.2026, 09:05');
    expect(formatSyncTime('soon', 'en')).toBe('soon');
  });
});
