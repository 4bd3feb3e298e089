import { useEffect, useState } from 'react';

// How many rows of a long list to render now: the first `first` with the
// view, the rest in steps of `step`, one step per task after it, so a list
// of thousands of rows never holds back the view's first frame (the board
// below it included) and the page stays responsive while it fills in.
export function useRowsInSteps(total: number, first = 100, step = 500): number {
  const [shown, setShown] = useState(first);
  useEffect(() => {
    if (shown >= total) return undefined;
    const timer = setTimeout(() => setShown((n) => n + step), 0);
    return () => clearTimeout(timer);
  }, [shown, total, step]);
  return Math.min(shown, total);
}
