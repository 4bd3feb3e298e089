// The rules of the settings window: which collection rows offer to open
// their folder in Obsidian, how a collection is switched in the list of
// enabled ids, how a change reaches the stored configuration, and what the
// footer says about the knowledge sync.
//
// Changes are saved on the configuration as it is stored when the change
// is made, never on the copy the window read when it opened: the dashboard
// changes other keys of the same record (the language, the team, the
// background analysis, the team-project sync) while this window is open,
// and sending an old copy back would undo them.

import type { SyncStatus } from '../shared/api/knowledge_sync';
import type { AppConfig } from '../shared/api/settings';
import type { SyncedCollection } from '../shared/api/synced_collections';
import type { Locale } from '../shared/core';
import { formatDateTime } from '../shared/dates';

// The sync interval choices, in seconds, with their labels.
export const SYNC_INTERVALS: readonly { secs: number; key: string }[] = [
  { secs: 60, key: 'syncWindow.every1' },
  { secs: 300, key: 'syncWindow.every5' },
  { secs: 900, key: 'syncWindow.every15' },
  { secs: 3600, key: 'syncWindow.hourly' },
];

// The folder of the mirrored collection that a team's collection row opens
// in Obsidian: the mirrored entry of the same name whose team is this team.
// A collection of the same name in another team is another folder.
export function obsidianPath(
  teamName: string,
  collectionName: string,
  mirrored: readonly SyncedCollection[],
): string | null {
  const entry = mirrored.find((m) => m.name === collectionName && m.team === teamName);
  return entry ? entry.path : null;
}

// The enabled ids with `id` switched on (appended at the end when absent)
// or off (taken out).
export function withCollection(ids: readonly number[], id: number, enabled: boolean): number[] {
  if (!enabled) return ids.filter((other) => other !== id);
  return ids.includes(id) ? [...ids] : [...ids, id];
}

// One change of the configuration: the stored record in, the record to
// save out, with one key changed.
export type ConfigChange = (stored: AppConfig) => AppConfig;

export const setSyncDir =
  (dir: string): ConfigChange =>
  (stored) => ({ ...stored, sync_dir: dir });

export const setSyncInterval =
  (secs: number): ConfigChange =>
  (stored) => ({ ...stored, sync_interval_secs: secs });

export const setPortalAddress =
  (url: string): ConfigChange =>
  (stored) => ({ ...stored, dashboard_url: url });

// The collection switched to what the user asked for by clicking its row:
// on when the window showed it off, off when it showed it on.
export const setCollection =
  (id: number, enabled: boolean): ConfigChange =>
  (stored) => ({ ...stored, enabled_collection_ids: withCollection(stored.enabled_collection_ids ?? [], id, enabled) });

export interface ConfigIo {
  read: () => Promise<AppConfig>;
  // `base` is the record the change was made on: only the keys in which
  // `config` differs from it are saved, on the record as stored then.
  save: (config: AppConfig, base: AppConfig) => Promise<unknown>;
}

// Applies changes one after another, each on the configuration read again
// just before it: resolves with the record saved, rejects when the read or
// the save failed (nothing is kept then). A change never starts before the
// one asked for before it has ended, so two quick clicks both count.
export function changeQueue(io: ConfigIo): (change: ConfigChange) => Promise<AppConfig> {
  let last: Promise<unknown> = Promise.resolve();
  return (change) => {
    const step = async () => {
      const stored = await io.read();
      const next = change(stored);
      await io.save(next, stored);
      return next;
    };
    const run = last.then(step);
    last = run.catch(() => undefined);
    return run;
  };
}

// What the footer knows of the knowledge sync.
export interface SyncView {
  syncing: boolean;
  lastSync: string | null;
  lastError: string | null;
}

export const NO_SYNC_YET: SyncView = { syncing: false, lastSync: null, lastError: null };

// "sync-started": a pass runs; the error of the pass before is gone.
export function syncStarted(view: SyncView): SyncView {
  return { ...view, syncing: true, lastError: null };
}

// "sync-error": the pass failed; its error shows and the syncing state
// ends (a pass that fails sends no "sync-complete").
export function syncFailed(view: SyncView, error: string): SyncView {
  return { ...view, syncing: false, lastError: error };
}

// The status as the back end reports it. A pass that went on after one
// collection failed reports no error of its own, so the error heard during
// the pass stays until the next pass starts.
export function withStatus(view: SyncView, status: SyncStatus): SyncView {
  return { syncing: status.isSyncing, lastSync: status.lastSync, lastError: status.lastError ?? view.lastError };
}

// A sync time as date and time in the locale's format; a text that is no
// date shows as it is.
export function formatSyncTime(when: string, locale: Locale): string {
  return formatDateTime(when, { year: true }, locale);
}
