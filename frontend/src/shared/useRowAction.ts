// One action at a time for a row, card or dialog: while it runs the caller
// is `busy` (a second run is ignored), a failure becomes the `error` shown
// beside it, and a later run clears that error. Every page's busy state of
// an action comes from here (the lint step refuses a hand-written
// `setBusy(true)` elsewhere), so a double click never runs an action twice
// and no failure is left unshown.
//
// `failure` is the catalogue key of the failure text (given the failure's
// own text as `message`), or a function that makes the text. `run`
// resolves true when the action succeeded (after `after` ran). `attempt`
// runs the same way and resolves to the failure's text (the `error` it
// set), or null when the action succeeded or was ignored, for a caller that
// shows the failure elsewhere (a dialog, a notice). An action that wants to
// react to its failure (reload, keep an answer's details) catches it,
// reacts and throws it on.

import { useCallback, useRef, useState } from 'react';

import { shownError } from './ipc/commands';
import { useI18n } from './core';

export interface RowAction {
  busy: boolean;
  error: string | null;
  setError: (text: string | null) => void;
  run: (action: () => Promise<unknown>, after?: () => void) => Promise<boolean>;
  attempt: (action: () => Promise<unknown>) => Promise<string | null>;
}

export function useRowAction(failure: string | ((error: unknown) => string) = 'common.error'): RowAction {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const text = useRef(failure);
  text.current = failure;
  const attempt = useCallback(
    async (action: () => Promise<unknown>): Promise<string | null> => {
      if (running.current) return null;
      running.current = true;
      setBusy(true);
      setError(null);
      try {
        await action();
        return null;
      } catch (caught) {
        const make = text.current;
        const shown = typeof make === 'string' ? t(make, { message: shownError(caught) }) : make(caught);
        setError(shown);
        return shown;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [t],
  );
  const run = useCallback(
    async (action: () => Promise<unknown>, after?: () => void) => {
      if (running.current) return false;
      let done = false;
      const failed = await attempt(async () => {
        await action();
        done = true;
        after?.();
      });
      return failed === null && done;
    },
    [attempt],
  );
  return { busy, error, setError, run, attempt };
}
