// What a view knows of the data it reads from the back end: still loading,
// loaded (with the value, which may be an empty list: the view's empty
// state says what to do next), or failed (with the error, which the view
// shows with a way to try again). A failure is never turned into an empty
// value: "nothing here" and "could not read" read differently.
//
// `LoadRun` orders the reads of one view: only the answer of the latest
// read counts (a slower earlier read never overwrites a later one); a
// re-read on a refresh keeps the loaded value shown until its answer comes,
// while a retry and a read of another subject start from "loading".
// `useLoad` is the hook around it.

import { useCallback, useEffect, useRef, useState } from 'react';

export type Load<T> =
  | { state: 'loading'; value: null; error: null }
  | { state: 'loaded'; value: T; error: null }
  | { state: 'failed'; value: null; error: unknown };

export const LOADING: Load<never> = { state: 'loading', value: null, error: null };

export const loaded = <T>(value: T): Load<T> => ({ state: 'loaded', value, error: null });
export const failed = (error: unknown): Load<never> => ({ state: 'failed', value: null, error });

export class LoadRun<T> {
  private latest = 0;
  private shown: Load<T> = LOADING;

  constructor(private readonly onChange: (load: Load<T>) => void) {}

  get current(): Load<T> {
    return this.shown;
  }

  // Starts a read. `keep`: a loaded value stays shown until the answer.
  start(read: () => Promise<T>, keep: boolean): Promise<void> {
    const mine = ++this.latest;
    if (!keep || this.shown.state !== 'loaded') this.show(LOADING);
    return Promise.resolve()
      .then(read)
      .then(
        (value) => {
          if (mine === this.latest) this.show(loaded(value));
        },
        (error: unknown) => {
          if (mine === this.latest) this.show(failed(error));
        },
      );
  }

  // Changes the loaded value in place (an action's known outcome); nothing
  // while loading or failed.
  update(change: (value: T) => T): void {
    if (this.shown.state === 'loaded') this.show(loaded(change(this.shown.value)));
  }

  // Answers of reads started before this are dropped.
  cancel(): void {
    this.latest += 1;
  }

  private show(next: Load<T>): void {
    this.shown = next;
    this.onChange(next);
  }
}

export type Loader<T> = Load<T> & {
  // From "loading" again (a button after a failure).
  retry: () => void;
  // Keeps the loaded value shown while reading (after an action).
  reload: () => void;
  update: (change: (value: T) => T) => void;
};

// Reads with `read` when the view opens and whenever `subject` changes
// (starting from "loading"), and again, keeping what it shows, whenever
// `refresh` changes. `read` is the one of the latest render.
export function useLoad<T>(read: () => Promise<T>, subject: unknown, refresh: unknown = 0): Loader<T> {
  const [load, setLoad] = useState<Load<T>>(LOADING);
  const reader = useRef(read);
  reader.current = read;
  const runRef = useRef<LoadRun<T> | null>(null);
  if (runRef.current === null) runRef.current = new LoadRun<T>(setLoad);
  const run = runRef.current;
  const key = JSON.stringify(subject ?? null);
  const lastKey = useRef<string | null>(null);

  useEffect(() => {
    const same = lastKey.current === key;
    lastKey.current = key;
    void run.start(() => reader.current(), same);
  }, [run, key, refresh]);
  useEffect(() => () => run.cancel(), [run]);

  const retry = useCallback(() => void run.start(() => reader.current(), false), [run]);
  const reload = useCallback(() => void run.start(() => reader.current(), true), [run]);
  const update = useCallback((change: (value: T) => T) => run.update(change), [run]);
  return { ...load, retry, reload, update };
}

// One of several lists a view reads together: its value, or `empty` with
// the error that kept it from being read (null when it was read). The view
// shows the error where that list would be; the other lists stay usable.
export interface Settled<T> {
  value: T;
  error: unknown;
}

export function settle<T>(read: Promise<T>, empty: T): Promise<Settled<T>> {
  return read.then(
    (value) => ({ value, error: null }),
    (error: unknown) => ({ value: empty, error: error ?? 'error' }),
  );
}
