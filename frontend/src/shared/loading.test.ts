import { describe, expect, it } from 'vitest';

import { type Load, LoadRun, settle } from './loading';

// A read whose answer the test gives when it likes.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function recorder<T>() {
  const seen: Load<T>['state'][] = [];
  const run = new LoadRun<T>((load) => seen.push(load.state));
  return { run, seen };
}

describe('a view’s reads', () => {
  it('shows loading, then the value or the failure, never an empty value for a failure', async () => {
    const { run, seen } = recorder<string[]>();
    await run.start(async () => ['a'], false);
    expect(run.current).toEqual({ state: 'loaded', value: ['a'], error: null });
    await run.start(() => Promise.reject(new Error('board unreadable')), false);
    expect(run.current.state).toBe('failed');
    expect(run.current.value).toBeNull();
    expect((run.current.error as Error).message).toBe('board unreadable');
    expect(seen).toEqual(['loading', 'loaded', 'loading', 'failed']);
  });

  it('keeps the loaded value shown during a refresh, but a retry and a failed refresh say so', async () => {
    const { run, seen } = recorder<number>();
    await run.start(async () => 1, false);
    const refresh = deferred<number>();
    const pending = run.start(() => refresh.promise, true);
    expect(run.current).toEqual({ state: 'loaded', value: 1, error: null });
    refresh.reject('offline');
    await pending;
    expect(run.current).toEqual({ state: 'failed', value: null, error: 'offline' });
    // A refresh after a failure has nothing to keep: it shows loading.
    await run.start(async () => 2, true);
    expect(seen).toEqual(['loading', 'loaded', 'failed', 'loading', 'loaded']);
  });

  it('counts only the latest read: a slow earlier answer and answers after cancel are dropped', async () => {
    const { run } = recorder<string>();
    const slow = deferred<string>();
    const first = run.start(() => slow.promise, false);
    await run.start(async () => 'new', false);
    slow.resolve('old');
    await first;
    expect(run.current.value).toBe('new');

    const late = deferred<string>();
    const last = run.start(() => late.promise, true);
    run.cancel();
    late.reject('too late');
    await last;
    expect(run.current).toEqual({ state: 'loaded', value: 'new', error: null });
  });

  it('turns a read that throws at once into a failure', async () => {
    const { run } = recorder<number>();
    await run.start(() => {
      throw new Error('no bridge');
    }, false);
    expect(run.current.state).toBe('failed');
  });

  it('changes a loaded value in place, and nothing while failed', async () => {
    const { run } = recorder<number[]>();
    await run.start(async () => [1], false);
    run.update((list) => [...list, 2]);
    expect(run.current.value).toEqual([1, 2]);
    await run.start(() => Promise.reject('x'), false);
    run.update((list) => [...list, 3]);
    expect(run.current.state).toBe('failed');
  });

  it('settles each of several lists with its own error', async () => {
    const [read, unread] = await Promise.all([settle(Promise.resolve([1]), []), settle(Promise.reject('gone'), [])]);
    expect(read).toEqual({ value: [1], error: null });
    expect(unread).toEqual({ value: [], error: 'gone' });
  });
});
