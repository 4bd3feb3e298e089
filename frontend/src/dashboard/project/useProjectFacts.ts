// The project's facts on the portal and the facts the curator handed back:
// the facts are asked for while the project is team-live and again when its
// cloud or team id changes; the returned ones with every load of the page.

import { useEffect, useState } from 'react';

import { type FactsResponse, desktopProjectFacts, listReturned } from '../../shared/api';
import { returnedFactCount } from './facts';

// 'loading' while asked for, 'failed' after a failure, null when the project
// is not team-live.
export type ProjectFacts = FactsResponse | 'loading' | 'failed' | null;

export function useProjectFacts(
  live: boolean,
  cloudId: number | null,
  teamId: number | null,
  path: string,
  reload: string,
): { facts: ProjectFacts; returned: number } {
  const [facts, setFacts] = useState<ProjectFacts>(null);
  const [returned, setReturned] = useState(0);
  useEffect(() => {
    if (!live || cloudId === null) {
      setFacts(null);
      return undefined;
    }
    let current = true;
    setFacts('loading');
    desktopProjectFacts(cloudId, teamId).then(
      (found) => {
        if (current) setFacts(found);
      },
      () => {
        if (current) setFacts('failed');
      },
    );
    return () => {
      current = false;
    };
  }, [live, cloudId, teamId]);
  useEffect(() => {
    let current = true;
    listReturned().then(
      (items) => {
        if (current) setReturned(returnedFactCount(items, path));
      },
      () => {
        if (current) setReturned(0);
      },
    );
    return () => {
      current = false;
    };
  }, [path, reload]);
  return { facts, returned };
}
