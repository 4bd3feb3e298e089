// The decision requests the views read: a short-lived cache of the portal's
// lists per box, project and status, its failures kept as long as its lists
// (a portal without decision requests answers 404 to every refresh; asking
// again at each one would be most of what the views send) or, for the user's
// own lists, until another of them loads (emptied when the identity or team
// changes and when the page comes back into view), the reload of the open
// requests to the user that tells every view, and their count.

import { useCallback, useEffect, useState } from 'react';

import { type DecisionBox, decisionRequests } from '../../shared/api';
import { useWindowEvent } from '../shell/events';
import { usePortalRefresh } from '../shell/refresh';
import { type DecisionRequest } from './portal';

export const DECISIONS_TO_ME_EVENT = 'mvl-decisions-to-me';
const FRESH_MS = 60_000;

const cache = new Map<string, { at: number; list: Promise<DecisionRequest[]>; failed?: true }>();
let cacheScope: string | null = null;

// The identity and team the lists were loaded for; a change empties them.
export function setDecisionScope(scope: string | null): void {
  if (scope !== cacheScope) cache.clear();
  cacheScope = scope;
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) cache.clear();
  });
}

export function loadDecisions(
  which: DecisionBox,
  projectId: number | null,
  status: 'open' | 'recent' | null,
  force = false,
): Promise<DecisionRequest[]> {
  const key = `${which}:${projectId ?? ''}:${status ?? ''}`;
  const hit = cache.get(key);
  if (!force && hit && Date.now() - hit.at < FRESH_MS) return hit.list;
  const list = decisionRequests(which, { projectId, status, limit: null }).then((answer) =>
    Array.isArray(answer?.requests) ? (answer.requests as DecisionRequest[]) : [],
  );
  cache.set(key, { at: Date.now(), list });
  list.then(
    () => {
      // A fresh list of the user's requests tells the views that counted
      // an older one (or none, when the portal did not answer before), so
      // the tab bar and the Inbox heading never disagree; they read it
      // back from the cache. The portal answers again, so the user's other
      // lists that failed are asked again rather than read back as failures:
      // a count must not stay at none beside a list that shows a request.
      if (which !== 'to_me' || cache.get(key)?.list !== list) return;
      for (const [other, entry] of cache) if (entry.failed && other.startsWith('to_me:')) cache.delete(other);
      window.dispatchEvent(new Event(DECISIONS_TO_ME_EVENT));
    },
    () => {
      const entry = cache.get(key);
      if (entry?.list === list) entry.failed = true;
    },
  );
  return list;
}

// Reloads the open requests to the user and tells every view.
export function refreshDecisionsToMe(): Promise<void> {
  cache.clear();
  return loadDecisions('to_me', null, 'open', true)
    .then(
      () => {},
      () => {},
    )
    .finally(() => window.dispatchEvent(new Event(DECISIONS_TO_ME_EVENT)));
}

// The number of open requests addressed to the user.
export function useDecisionsToMeCount(refreshToken: number): number {
  const [count, setCount] = useState(0);
  const read = useCallback(() => {
    loadDecisions('to_me', null, 'open').then(
      (list) => setCount(list.filter((request) => request.status === 'open').length),
      () => setCount(0),
    );
  }, []);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(read, [read, portalToken]);
  useWindowEvent(DECISIONS_TO_ME_EVENT, read);
  return count;
}
