// One action at a time for a row, card or dialog: while it runs the caller
// is `busy` (a second run is ignored), a failure becomes the `error` shown
// beside it, and a later run clears that error.
//
// `failure` is the catalogue key of the failure text (given the failure's
// own text as `message`), or a function that makes the text. `run`
// resolves true when the action succeeded (after `after` ran).

import { useCallback, useRef, useState } from 'react';

import { shownError } from './ipc/commands';
import { useI18n } from './core';

export interface RowAction {
  busy: boolean;
  error: string | null;
  setError: (text: string | null) => void;
  run: (action: () => Promise<unknown>, after?: () => void) => Promise<boolean>;
}

export function useRowAction(failure: string | ((error: unknown) => string) = 'common.error'): RowAction {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const text = useRef(failure);
  text.current = failure;
  const run = useCallback(
    async (action: () => Promise<unknown>, after?: () => void) => {
      if (running.current) return false;
      running.current = true;
      setBusy(true);
      setError(null);
      try {
        await action();
        after?.();
        return true;
      } catch (caught) {
        const make = text.current;
        setError(typeof make === 'string' ? t(make, { message: shownError(caught) }) : make(caught));
        return false;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [t],
  );
  return { busy, error, setError, run };
}
