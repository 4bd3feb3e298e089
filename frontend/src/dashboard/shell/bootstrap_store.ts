// The page-wide state of projects' first curations, one entry per project
// folder name, shared by every view of the page (the review button and the
// project view's bootstrap card read the same record). The store listens to
// `bootstrap-progress` and `bootstrap-done` once per page, from the first
// time a bootstrap card is shown, and the subscription outlives every view.

import { useSyncExternalStore } from 'react';

import { type BootstrapProgress, type BootstrapSummary, bootstrapProject, bootstrapStatus } from '../../shared/api';
import {
  type BootstrapDonePayload,
  type BootstrapProgressPayload,
  errorText,
  listen,
  translateError,
} from '../../shared/ipc';

export interface BootstrapStep {
  stage: string;
  done: number;
  total: number;
}

export interface BootstrapEntry {
  running: boolean;
  progress: BootstrapStep | null;
  done: BootstrapSummary | null;
  error: string | null;
}

export interface BootstrapCalls {
  status: (path: string) => Promise<BootstrapProgress | null>;
  run: (path: string, hint?: string) => Promise<BootstrapSummary>;
  onProgress: (handler: (payload: BootstrapProgressPayload) => void) => void;
  onDone: (handler: (payload: BootstrapDonePayload) => void) => void;
  translateError: (error: unknown) => string;
}

const IDLE: BootstrapEntry = { running: false, progress: null, done: null, error: null };

// The entry key of a project: its folder name (the last path segment).
export function bootstrapKey(project: string): string {
  return project.split(/[/\\]/).filter(Boolean).at(-1) ?? '';
}

export class BootstrapStore {
  private entries = new Map<string, BootstrapEntry>();
  private subscribed = false;
  private readonly watchers = new Set<() => void>();

  constructor(private readonly calls: BootstrapCalls) {}

  // The entries as one value that changes with every update.
  snapshot = (): ReadonlyMap<string, BootstrapEntry> => this.entries;

  entry(key: string): BootstrapEntry | undefined {
    return this.entries.get(key);
  }

  // The first running project, for the review button.
  firstRunning(): [string, BootstrapEntry] | null {
    for (const pair of this.entries) if (pair[1].running) return pair;
    return null;
  }

  subscribe = (watch: () => void): (() => void) => {
    this.watchers.add(watch);
    return () => void this.watchers.delete(watch);
  };

  // Called when a bootstrap card of the project folder is shown: starts the
  // page's subscription, and for a project without an entry creates an idle
  // one and asks whether a run is already going.
  attach(folder: string): void {
    this.listenOnce();
    const key = bootstrapKey(folder);
    if (this.entries.has(key)) return;
    this.set(key, IDLE);
    this.calls.status(folder).then(
      (progress) => {
        if (progress) this.markRunning(key, progress);
      },
      () => {},
    );
  }

  // Runs the first curation of the folder with the hint (trimmed; left out
  // when empty).
  async run(folder: string, hint: string): Promise<void> {
    const key = bootstrapKey(folder);
    this.set(key, { running: true, progress: null, done: null, error: null });
    const trimmed = hint.trim();
    try {
      const summary = await this.calls.run(folder, trimmed === '' ? undefined : trimmed);
      this.set(key, { running: false, progress: null, done: summary, error: null });
    } catch (error) {
      this.set(key, { running: false, progress: null, done: null, error: this.calls.translateError(error) });
    }
  }

  private listenOnce(): void {
    if (this.subscribed) return;
    this.subscribed = true;
    this.calls.onProgress((payload) => {
      if (payload && typeof payload.project === 'string') this.markRunning(bootstrapKey(payload.project), payload);
    });
    this.calls.onDone((payload) => {
      if (!payload || typeof payload.project !== 'string') return;
      const key = bootstrapKey(payload.project);
      this.set(key, {
        running: false,
        progress: null,
        done: payload.summary ?? null,
        error: typeof payload.error === 'string' ? this.calls.translateError(payload.error) : null,
      });
    });
  }

  private markRunning(key: string, step: BootstrapStep): void {
    const previous = this.entries.get(key) ?? IDLE;
    this.set(key, { ...previous, running: true, progress: { stage: step.stage, done: step.done, total: step.total } });
  }

  private set(key: string, entry: BootstrapEntry): void {
    this.entries = new Map(this.entries).set(key, entry);
    for (const watch of [...this.watchers]) watch();
  }
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

// The text of a running step: `bootstrap.starting` before the first report.
export function stageText(progress: BootstrapStep | null, t: Translate): string {
  if (!progress) return t('bootstrap.starting');
  if (progress.stage === 'finishing') return t('bootstrap.finishing');
  if (progress.stage === 'reading') return t('bootstrap.reading', { done: progress.done + 1, total: progress.total });
  return t('bootstrap.summarising', { done: Math.min(progress.done + 1, progress.total), total: progress.total });
}

export function summaryText(summary: BootstrapSummary, t: Translate): string {
  if (summary.facts === 0 && summary.tasks === 0) return t('bootstrap.nothing', { sessions: summary.sessions });
  const text = t('bootstrap.done', { facts: summary.facts, tasks: summary.tasks, sessions: summary.sessions });
  return summary.failed > 0
    ? `${text} ${t('bootstrap.partial', { failed: summary.failed, batches: summary.batches })}`
    : text;
}

// The card's message: the step while running, else the error or the
// summary; none for an idle entry.
export function bootstrapMessage(entry: BootstrapEntry | undefined, t: Translate): string | null {
  if (!entry) return null;
  if (entry.running) return stageText(entry.progress, t);
  if (entry.error !== null) return entry.error;
  if (entry.done) return summaryText(entry.done, t);
  return null;
}

// Whether the summary holds something to review in the Inbox.
export function hasFindings(entry: BootstrapEntry | undefined): boolean {
  return !!entry?.done && (entry.done.facts > 0 || entry.done.tasks > 0);
}

export const bootstrapStore = new BootstrapStore({
  status: bootstrapStatus,
  run: bootstrapProject,
  onProgress: (handler) => void listen('bootstrap-progress', (event) => handler(event.payload)),
  onDone: (handler) => void listen('bootstrap-done', (event) => handler(event.payload)),
  translateError: (error) => errorText(translateError(error)),
});

// The entry of a project folder, re-rendered on every change.
export function useBootstrapEntry(folder: string): BootstrapEntry | undefined {
  const key = bootstrapKey(folder);
  return useSyncExternalStore(bootstrapStore.subscribe, () => bootstrapStore.entry(key));
}

// The first running project and its entry, for the review button.
export function useRunningBootstrap(): [string, BootstrapEntry] | null {
  useSyncExternalStore(bootstrapStore.subscribe, bootstrapStore.snapshot);
  return bootstrapStore.firstRunning();
}
