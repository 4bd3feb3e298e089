import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Coalescer } from './refresh';

describe('portal refreshes under constant change', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs the first change at once and folds a burst into one run at the end of the gap', () => {
    const run = vi.fn();
    const folded = new Coalescer(run, 5000);
    folded.call();
    expect(run).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(1500);
      folded.call();
    }
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it('asks at most once per gap during an hour of changes every 1.5 s', () => {
    const run = vi.fn();
    const folded = new Coalescer(run, 5000);
    for (let t = 0; t < 3_600_000; t += 1500) {
      folded.call();
      vi.advanceTimersByTime(1500);
    }
    expect(run.mock.calls.length).toBeLessThanOrEqual(3_600_000 / 5000 + 1);
    expect(run.mock.calls.length).toBeGreaterThan(600);
  });

  it('runs nothing after it is stopped', () => {
    const run = vi.fn();
    const folded = new Coalescer(run, 5000);
    folded.call();
    folded.call();
    folded.stop();
    vi.advanceTimersByTime(10_000);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
