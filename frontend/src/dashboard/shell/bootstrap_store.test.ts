import { describe, expect, it, vi } from 'vitest';

import type { BootstrapSummary } from '../../shared/api';
import type { BootstrapDonePayload, BootstrapProgressPayload } from '../../shared/ipc';
import {
  type BootstrapCalls,
  BootstrapStore,
  bootstrapKey,
  bootstrapMessage,
  hasFindings,
  stageText,
} from './bootstrap_store';

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

const summary = (over: Partial<BootstrapSummary> = {}): BootstrapSummary => ({
  sessions: 3,
  fragments: 9,
  chosen: 5,
  batches: 2,
  facts: 4,
  tasks: 1,
  failed: 0,
  ...over,
});

function fakeCalls() {
  let progress: ((p: BootstrapProgressPayload) => void) | null = null;
  let done: ((p: BootstrapDonePayload) => void) | null = null;
  const calls = {
    status: vi.fn(async (): Promise<BootstrapProgressPayload | null> => null),
    run: vi.fn(async (): Promise<BootstrapSummary> => summary()),
    onProgress: vi.fn((handler: (p: BootstrapProgressPayload) => void) => {
      progress = handler;
    }),
    onDone: vi.fn((handler: (p: BootstrapDonePayload) => void) => {
      done = handler;
    }),
    translateError: (error: unknown) => `translated ${String(error)}`,
  } satisfies BootstrapCalls;
  return {
    calls,
    progress: (p: BootstrapProgressPayload) => progress?.(p),
    done: (p: BootstrapDonePayload) => done?.(p),
  };
}

describe('bootstrap store', () => {
  it('subscribes once per page and asks the status once per project', async () => {
    const fake = fakeCalls();
    fake.calls.status.mockResolvedValueOnce({ project: 'alpha', stage: 'reading', done: 0, total: 0 });
    const store = new BootstrapStore(fake.calls);
    store.attach('/ws/alpha');
    store.attach('/ws/alpha');
    store.attach('/ws/beta/_project.md'.replace('/_project.md', ''));
    expect(fake.calls.onProgress).toHaveBeenCalledTimes(1);
    expect(fake.calls.onDone).toHaveBeenCalledTimes(1);
    expect(fake.calls.status).toHaveBeenCalledTimes(2);
    expect(store.entry('beta')).toEqual({ running: false, progress: null, done: null, error: null });
    await Promise.resolve();
    await Promise.resolve();
    // A run started elsewhere shows as running at once.
    expect(store.entry('alpha')?.running).toBe(true);
    expect(bootstrapMessage(store.entry('alpha'), t)).toBe('bootstrap.reading {"done":1,"total":0}');
  });

  it('follows progress and done events of any project', () => {
    const fake = fakeCalls();
    const store = new BootstrapStore(fake.calls);
    store.attach('/ws/alpha');
    fake.progress({ project: 'clients/gamma', stage: 'summarising', done: 2, total: 2 });
    expect(store.entry('gamma')).toMatchObject({ running: true, progress: { stage: 'summarising', done: 2 } });
    expect(store.firstRunning()?.[0]).toBe('gamma');
    fake.done({ project: 'clients/gamma', error: 'history_unreadable' });
    expect(store.entry('gamma')).toEqual({
      running: false,
      progress: null,
      done: null,
      error: 'translated history_unreadable',
    });
    fake.done({ project: 'alpha', summary: summary({ facts: 0, tasks: 0 }) });
    expect(bootstrapMessage(store.entry('alpha'), t)).toBe('bootstrap.nothing {"sessions":3}');
    expect(hasFindings(store.entry('alpha'))).toBe(false);
    expect(store.firstRunning()).toBeNull();
  });

  it('runs with the trimmed hint and ends with the summary or the error', async () => {
    const fake = fakeCalls();
    const store = new BootstrapStore(fake.calls);
    const seen: boolean[] = [];
    store.subscribe(() => seen.push(store.entry('alpha')?.running ?? false));
    const running = store.run('/ws/alpha', '   ');
    expect(store.entry('alpha')).toEqual({ running: true, progress: null, done: null, error: null });
    expect(bootstrapMessage(store.entry('alpha'), t)).toBe('bootstrap.starting');
    await running;
    expect(fake.calls.run).toHaveBeenLastCalledWith('/ws/alpha', undefined);
    expect(store.entry('alpha')?.done).toEqual(summary());
    expect(hasFindings(store.entry('alpha'))).toBe(true);
    expect(seen).toEqual([true, false]);

    fake.calls.run.mockRejectedValueOnce('This other run goes on.');
    await store.run('/ws/alpha', '  Sklep z rowerami ');
    expect(fake.calls.run).toHaveBeenLastCalledWith('/ws/alpha', 'Sklep z rowerami');
    expect(store.entry('alpha')?.error).toBe('translated This other run goes on.');
  });

  it('words the steps and the summary', () => {
    const cases: [Parameters<typeof stageText>[0], string][] = [
      [null, 'bootstrap.starting'],
      [{ stage: 'reading', done: 0, total: 4 }, 'bootstrap.reading {"done":1,"total":4}'],
      [{ stage: 'summarising', done: 3, total: 3 }, 'bootstrap.summarising {"done":3,"total":3}'],
      [{ stage: 'summarising', done: 1, total: 3 }, 'bootstrap.summarising {"done":2,"total":3}'],
      [{ stage: 'finishing', done: 0, total: 1 }, 'bootstrap.finishing'],
    ];
    for (const [step, text] of cases) expect(stageText(step, t)).toBe(text);
    const entry = { running: false, progress: null, done: summary({ failed: 1 }), error: null };
    expect(bootstrapMessage(entry, t)).toBe(
      'bootstrap.done {"facts":4,"tasks":1,"sessions":3} bootstrap.partial {"failed":1,"batches":2}',
    );
    expect(bootstrapMessage(undefined, t)).toBeNull();
    expect(bootstrapKey('/ws/clients/alpha/')).toBe('alpha');
  });
});
