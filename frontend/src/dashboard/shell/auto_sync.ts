// The background team-project sync of one workspace root: triggered once at
// set-up, 4 s after the last `files-changed` (and at the latest 30 s after
// the first of a burst, so steady change still syncs) and every 60 s; one
// run at a time, triggers during a run collapse into one more pass.

import { writeStorage } from '../../shared/core';
import { type CrewSyncAllResult, crewKeys, saveConflicts } from './crew_sync';

export const SYNC_DEBOUNCE_MS = 4000;
export const SYNC_INTERVAL_MS = 60000;
export const SYNC_MAX_WAIT_MS = 30000;

export interface AutoSyncCalls {
  syncEnabled: () => Promise<boolean>;
  syncAll: () => Promise<CrewSyncAllResult>;
  now: () => number;
  // Tells the page a run ended (the "crew-status" window event).
  notify: () => void;
}

export class AutoSync {
  private running = false;
  private rerun = false;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private maxWait: ReturnType<typeof setTimeout> | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;
  private stopped = false;

  constructor(
    private readonly root: string,
    private readonly calls: AutoSyncCalls,
  ) {}

  start(): void {
    void this.trigger();
    this.interval = setInterval(() => void this.trigger(), SYNC_INTERVAL_MS);
  }

  stop(): void {
    this.stopped = true;
    this.clearPending();
    if (this.interval) clearInterval(this.interval);
    this.interval = null;
  }

  // A `files-changed` event: restarts the debounce timer; the first change
  // of a burst also starts the bound on how long the burst may put it off.
  filesChanged(): void {
    if (this.stopped) return;
    if (this.debounce) clearTimeout(this.debounce);
    this.debounce = setTimeout(() => this.fire(), SYNC_DEBOUNCE_MS);
    this.maxWait ??= setTimeout(() => this.fire(), SYNC_MAX_WAIT_MS);
  }

  private fire(): void {
    this.clearPending();
    void this.trigger();
  }

  private clearPending(): void {
    if (this.debounce) clearTimeout(this.debounce);
    if (this.maxWait) clearTimeout(this.maxWait);
    this.debounce = null;
    this.maxWait = null;
  }

  async trigger(): Promise<void> {
    let enabled: boolean;
    try {
      enabled = await this.calls.syncEnabled();
    } catch {
      return;
    }
    if (!enabled || this.stopped) return;
    if (this.running) {
      this.rerun = true;
      return;
    }
    this.running = true;
    try {
      do {
        this.rerun = false;
        const result = await this.calls.syncAll();
        writeStorage(crewKeys(this.root).lastSync, String(this.calls.now()));
        saveConflicts(this.root, result);
        this.calls.notify();
      } while (this.rerun && !this.stopped);
    } catch {
      // A failed run ends silently; the next trigger tries again.
    } finally {
      this.running = false;
      this.rerun = false;
    }
  }
}
