// The manager overview the shell, Today and the reports page share: one
// answer per identity and team, reused for 60 seconds unless a caller forces
// a load. A failed load is kept like any other answer (as no overview), so a
// user who receives no report is not asked again on every view change; a
// `strict` caller (the reports page) gets the failure itself instead. A
// forced load tells every view through MANAGER_OVERVIEW_EVENT when it ends.

import { managerOverview } from '../../shared/api';
import { scopeKey } from './pm_reports';
import type { DecisionRequest } from './portal';
import type { Assessment, Snapshot } from './ReportCard';

// The manager overview as the portal sends it.
export interface OverviewProject {
  id: number;
  name: string;
  pm?: { name?: string } | null;
  assessment?: { thisWeek?: string; last?: Assessment | null; history?: Assessment[] } | null;
  snapshot?: Snapshot | null;
}
export interface ManagerOverview {
  groups?: { name: string }[];
  week?: string;
  deadline?: string;
  requestsToMe?: DecisionRequest[];
  projects?: OverviewProject[];
}

export const MANAGER_OVERVIEW_EVENT = 'mvl-manager-overview';
const FRESH_MS = 60_000;

export interface OverviewSource {
  fetch: () => Promise<unknown>;
  scope: () => Promise<string>;
  now: () => number;
  notify: () => void;
}

export type OverviewLoader = (force?: boolean, strict?: boolean) => Promise<ManagerOverview | null>;

export function overviewCache(source: OverviewSource): OverviewLoader {
  let entry: { scope: string; at: number; overview: Promise<ManagerOverview | null> } | null = null;
  const answered = (overview: Promise<ManagerOverview | null>, strict: boolean) =>
    strict ? overview : overview.catch(() => null);
  return async (force = false, strict = false) => {
    const scope = await source.scope();
    if (!force && entry && entry.scope === scope && source.now() - entry.at < FRESH_MS) {
      return answered(entry.overview, strict);
    }
    const overview = source
      .fetch()
      .then((answer) => (answer !== null && typeof answer === 'object' ? (answer as ManagerOverview) : null));
    // The kept answer is never an unhandled rejection.
    overview.catch(() => null);
    entry = { scope, at: source.now(), overview };
    if (force) void overview.catch(() => null).finally(source.notify);
    return answered(overview, strict);
  };
}

export const loadManagerOverview: OverviewLoader = overviewCache({
  fetch: () => managerOverview(),
  scope: () => scopeKey().then((scope) => scope?.key ?? ''),
  now: () => Date.now(),
  notify: () => window.dispatchEvent(new Event(MANAGER_OVERVIEW_EVENT)),
});
