// The team's version of a card whose local edit the sync kept while the
// portal changed it too: read when the user opens it, dropped when closed.

import { useCallback, useRef, useState } from 'react';

import { knowledgeTeamVersion } from '../../shared/api/synced_collections';
import { shownError } from '../../shared/ipc';

export type TeamVersion =
  | { state: 'closed' }
  | { state: 'loading' }
  | { state: 'shown'; text: string | null }
  | { state: 'failed'; error: string };

export function useTeamVersion(path: string): { version: TeamVersion; toggle: () => void } {
  const [version, setVersion] = useState<TeamVersion>({ state: 'closed' });
  const asked = useRef(0);
  const toggle = useCallback(() => {
    const ask = ++asked.current;
    if (version.state !== 'closed') {
      setVersion({ state: 'closed' });
      return;
    }
    setVersion({ state: 'loading' });
    knowledgeTeamVersion(path).then(
      (text) => {
        if (ask === asked.current) setVersion({ state: 'shown', text: typeof text === 'string' ? text : null });
      },
      (error) => {
        if (ask === asked.current) setVersion({ state: 'failed', error: shownError(error) });
      },
    );
  }, [path, version.state]);
  return { version, toggle };
}
