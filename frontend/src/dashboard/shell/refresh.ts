// Refreshes of lists the portal answers: the workspace's refresh token moves
// with every change of its files (every second or two while an agent
// writes), and each move would ask the portal again. These lists follow the
// token at most once per gap: the first move at once, the moves within the
// gap folded into one at its end.

import { useEffect, useRef, useState } from 'react';

export const PORTAL_REFRESH_GAP_MS = 5000;

// Folds calls of `run` so that it runs at most once per `gapMs`: a call in
// a quiet time runs at once, the calls within the gap after a run give one
// run at the gap's end.
export class Coalescer {
  private last = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly run: () => void,
    private readonly gapMs: number,
    private readonly now: () => number = () => Date.now(),
  ) {}

  call(): void {
    if (this.timer !== null) return;
    const wait = this.last + this.gapMs - this.now();
    if (wait <= 0) {
      this.fire();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.fire();
    }, wait);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private fire(): void {
    this.last = this.now();
    this.run();
  }
}

// The refresh token as portal-backed lists follow it.
export function usePortalRefresh(refreshToken: number, gapMs = PORTAL_REFRESH_GAP_MS): number {
  const [token, setToken] = useState(refreshToken);
  const latest = useRef(refreshToken);
  latest.current = refreshToken;
  const coalescer = useRef<Coalescer | null>(null);
  useEffect(() => {
    const folded = new Coalescer(() => setToken(latest.current), gapMs);
    coalescer.current = folded;
    return () => folded.stop();
  }, [gapMs]);
  useEffect(() => {
    coalescer.current?.call();
  }, [refreshToken]);
  return token;
}
