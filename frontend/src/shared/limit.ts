// Long lists shown in part: a board column, a project's open tasks. A list
// longer than its limit shows the first `limit` items and a "show more"
// control for the rest; once opened it shows them all. A list that is at
// most a few items over its limit is shown whole, as hiding two items
// behind a button saves nothing.

import { useCallback, useState } from 'react';

// Cards in a board column, tasks in a project's card of My tasks.
export const LIST_LIMIT = 20;
// A list up to this many items over its limit is shown whole.
const SLACK = 5;

export interface Limited<T> {
  shown: T[];
  // How many items the "show more" control stands for (0: none hidden).
  hidden: number;
}

// The part of `items` to show; `open` shows all. `keep` is the index of
// an item that must be shown (one the view points at): the list opens for it.
export function limited<T>(items: readonly T[], open: boolean, limit = LIST_LIMIT, keep = -1): Limited<T> {
  if (open || items.length <= limit + SLACK || keep >= limit) return { shown: [...items], hidden: 0 };
  return { shown: items.slice(0, limit), hidden: items.length - limit };
}

// Which lists of a view the user opened, by key.
export function useOpenLists(): { isOpen: (key: string) => boolean; toggle: (key: string) => void } {
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const isOpen = useCallback((key: string) => open.has(key), [open]);
  const toggle = useCallback(
    (key: string) =>
      setOpen((current) => {
        const next = new Set(current);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
    [],
  );
  return { isOpen, toggle };
}
