import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage, useBridge } from '../../testing/fakes';

type Api = typeof import('./index');

let api: Api;

beforeEach(async () => {
  freshPage('en');
  api = await import('./index');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const NOW = Date.UTC(2025, 5, 10, 12, 0, 0);
const nowSecs = NOW / 1000;

describe('relativeTime', () => {
  it.each([
    [0, ''],
    [null, ''],
    [undefined, ''],
    [nowSecs - 59, 'just now'],
    [nowSecs + 30, 'just now'],
    [nowSecs - 60, '1 min ago'],
    [nowSecs - 3599, '59 min ago'],
    [nowSecs - 3600, '1 h ago'],
    [nowSecs - 86_399, '23 h ago'],
    [nowSecs - 86_400 * 1.5, 'yesterday'],
    [nowSecs - 86_400 * 2, '2 days ago'],
  ])('of %j', (seconds, expected) => {
    expect(api.relativeTime(seconds, NOW)).toBe(expected);
  });

  it('takes milliseconds in relativeTimeMs', () => {
    expect(api.relativeTimeMs((nowSecs - 120) * 1000 + 999, NOW)).toBe('2 min ago');
    expect(api.relativeTimeMs(null, NOW)).toBe('');
  });
});

describe('daysUntil', () => {
  it('counts whole days rounded up, and null for no date or a bad one', () => {
    expect(api.daysUntil('2025-06-12T12:00:00Z', NOW)).toBe(2);
    expect(api.daysUntil('2025-06-11T13:00:00Z', NOW)).toBe(2);
    expect(api.daysUntil('2025-06-09T12:00:00Z', NOW)).toBe(-1);
    expect(api.daysUntil('', NOW)).toBeNull();
    expect(api.daysUntil(null, NOW)).toBeNull();
    expect(api.daysUntil('next week', NOW)).toBeNull();
  });
});

describe('worded and localizeDayItem', () => {
  it('uses the catalogue text of a known key with its arguments', () => {
    expect(api.worded({ key: 'time.minutesAgo', args: { n: 3 } }, 'fallback')).toBe('3 min ago');
  });

  it('falls back for no message, an unknown key, or the placeholder of a missing text', () => {
    expect(api.worded(null, 'fallback')).toBe('fallback');
    expect(api.worded({ key: 'today.nothing' }, 'fallback')).toBe('fallback');
    expect(api.worded({ key: 'time' }, 'fallback')).toBe('fallback');
  });

  it('localizes the titles and meta lines of every list of the day overview', () => {
    const overview = api.localizeDayOverview({
      now: [{ title: 'raw', title_msg: { key: 'time.justNow' }, meta: 'm' }],
      week: [{ title: 't', meta: 'raw', meta_msg: { key: 'time.hoursAgo', args: { n: 2 } } }],
      since: [],
      waiting_on: [{ title: 'kept' }],
      day: 'Tuesday',
    });
    expect(overview.now?.[0]).toMatchObject({ title: 'just now', meta: 'm' });
    expect(overview.week?.[0]).toMatchObject({ title: 't', meta: '2 h ago' });
    expect(overview.waiting_on?.[0]).toMatchObject({ title: 'kept', meta: '' });
    expect(overview.beyond).toBeUndefined();
    expect(overview.day).toBe('Tuesday');
  });

  it('localizes the one item beyond the week and leaves a null one alone', () => {
    const overview = api.localizeDayOverview({ beyond: { title: 'raw', title_msg: { key: 'time.yesterday' } } });
    expect(overview.beyond).toMatchObject({ title: 'yesterday', meta: '' });
    expect(api.localizeDayOverview({ beyond: null }).beyond).toBeNull();
  });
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
        return { uploaded: 2, downloaded: 1, deleted: 0, conflicts: 1, errors: path === '/w/Alpha' ? ['a.md: too big'] : [] };
      },
    });
    expect(calls).toEqual(['list', '/w/Alpha', '/w/Beta', '/w/Gamma']);
    expect(result.report).toEqual({
      uploaded: 4, downloaded: 2, deleted: 0, conflicts: 2,
      errors: ['Alpha/a.md: too big', 'Beta: Serwer niedostępny'],
    });
    expect(result.errors).toEqual(result.report.errors);
  });

  it('rejects when the workspace cannot be listed', async () => {
    const syncProject = vi.fn();
    await expect(api.crewSyncAll({ listFolders: () => Promise.reject('no_workspace'), syncProject }))
      .rejects.toBe('no_workspace');
    expect(syncProject).not.toHaveBeenCalled();
  });

  it('names the storage keys of the last sync', () => {
    expect(api.crewKeys('/w')).toEqual({ lastSync: 'mvl.crewLastSync:/w', conflicts: 'mvl.crewConflicts:/w' });
    expect(api.crewKeys(null)).toEqual({ lastSync: 'mvl.crewLastSync', conflicts: 'mvl.crewConflicts' });
  });
});

describe('judgement answers and undo', () => {
  it('trusts a decision at a confidence of 0.7 or more', () => {
    expect(api.KWEL_MIN_CONFIDENCE).toBe(0.7);
    expect(api.isConfident({ confidence: 0.7 })).toBe(true);
    expect(api.isConfident({ confidence: 0.69 })).toBe(false);
    expect(api.isConfident({ confidence: '0.9' })).toBe(false);
    expect(api.isConfident(null)).toBe(false);
  });

  it('reads the judgement error codes, raw or with a detail', () => {
    expect(api.kwelErrorCode('rate_limited')).toBe('rate_limited');
    expect(api.kwelErrorCode('kwel_unavailable: 503')).toBe('kwel_unavailable');
    expect(api.kwelErrorCode('outside_workspace')).toBeNull();
    expect(api.kwelErrorCode({})).toBeNull();
  });

  it('offers undo only for listed commands not undone yet', () => {
    expect(api.canUndoActivity({ undo: { cmd: 'undo_note', args: {} } })).toBe(true);
    expect(api.canUndoActivity({ undo: { cmd: 'undo_note' }, undone_at: '2025-06-10' })).toBe(false);
    expect(api.canUndoActivity({ undo: { cmd: 'delete_local_file' } })).toBe(false);
    expect(api.canUndoActivity({})).toBe(false);
  });

  it('runs a listed undo command and refuses any other', async () => {
    const calls = useBridge(() => ({ ok: null }));
    await api.runActivityUndo({ cmd: 'set_file_status', args: { path: '/w/a.md', status: 'draft' } });
    await expect(api.runActivityUndo({ cmd: 'delete_local_file', args: { path: '/w/a.md' } })).rejects
      .toContain('delete_local_file');
    expect(calls).toEqual([{ cmd: 'set_file_status', args: { path: '/w/a.md', status: 'draft' } }]);
  });
});

describe('labels', () => {
  it('labels file statuses, with the status itself or "no status" otherwise', () => {
    expect(api.fileStatusLabel('review')).toBe('In review');
    expect(api.FILE_STATUS_LABEL.stale).toBe('Stale');
    expect(api.fileStatusLabel('custom')).toBe('custom');
    expect(api.fileStatusLabel(null)).toBe('No status');
    expect(api.fileStatusLabel('')).toBe('No status');
  });

  it('gives project statuses their labels and badge classes, and the portal choices in order', () => {
    expect(api.PROJECT_STATUS['on-hold']).toMatchObject({ label: 'On hold', cls: 'b-amber' });
    expect(api.BACKEND_OPTIONS.map((option) => option.labelKey)).toEqual([
      'backend.portalProduction', 'backend.staging', 'backend.production', 'backend.portalStaging',
    ]);
    expect(api.BACKEND_OPTIONS[0].label).toBe('Portal (production)');
  });
});
