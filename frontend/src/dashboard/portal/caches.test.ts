import { beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage, installBridge } from '../../shared/testing/fakes';

type Cache = typeof import('./decision_cache');

let cache: Cache;
let heard: number;
let answer: () => unknown;
let asked: number;

const request = (id: number) => ({ id, status: 'open', can: { accept: true } });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  freshPage('en');
  const page = new EventTarget();
  vi.stubGlobal('window', page);
  heard = 0;
  page.addEventListener('mvl-decisions-to-me', () => (heard += 1));
  answer = () => ({ ok: { requests: [request(1)], truncated: false } });
  asked = 0;
  installBridge(() => {
    asked += 1;
    return answer();
  });
  cache = await import('./decision_cache');
});

describe('the decision requests cache', () => {
  // A view that reads the user's requests after another view counted them
  // (or found the portal silent) tells that view, so both show one number.
  it('tells the other views of each fresh list of the user’s requests, not of cache hits or failures', async () => {
    answer = () => ({ err: 'network_error' });
    await cache.loadDecisions('to_me', null, 'open').catch(() => null);
    await settle();
    expect(heard).toBe(0);

    answer = () => ({ ok: { requests: [request(1)], truncated: false } });
    expect(await cache.loadDecisions('to_me', null, 'open', true)).toHaveLength(1);
    await settle();
    expect(heard).toBe(1);

    await cache.loadDecisions('to_me', null, 'open');
    await settle();
    expect(heard).toBe(1);

    await cache.loadDecisions('to_me', null, 'recent');
    await cache.loadDecisions('project', 7, 'recent');
    await settle();
    expect(heard).toBe(2);
  });

  // The Inbox shows the "recent" list and counts the "open" one: once the
  // portal answers one of them, a failure of the other kept from before is
  // not read back, or the heading would count none beside a request shown.
  it('asks again for a failed list of the user’s requests once another of them loads', async () => {
    answer = () => ({ err: 'network_error' });
    await cache.loadDecisions('to_me', null, 'open').catch(() => null);
    await cache.loadDecisions('project', 7, 'recent').catch(() => null);
    expect(asked).toBe(2);

    answer = () => ({ ok: { requests: [request(1)], truncated: false } });
    expect(await cache.loadDecisions('to_me', null, 'recent')).toHaveLength(1);
    await settle();
    expect(heard).toBe(1);
    expect(await cache.loadDecisions('to_me', null, 'open')).toHaveLength(1);
    expect(asked).toBe(4);
    // A project's feed is not the user's list: its failure is kept.
    await expect(cache.loadDecisions('project', 7, 'recent')).rejects.toBeTruthy();
    expect(asked).toBe(4);
  });

  // A portal without decision requests (404) is not asked again at every
  // refresh: the failure is kept as long as a list would be.
  it('keeps a failed answer as long as a good one', async () => {
    answer = () => ({ err: 'API error: 404 Not Found' });
    for (let i = 0; i < 5; i += 1) {
      await cache.loadDecisions('to_me', null, 'open').catch(() => null);
      await cache.loadDecisions('project', 3, 'recent').catch(() => null);
    }
    expect(asked).toBe(2);
    const later = Date.now() + 61_000;
    vi.spyOn(Date, 'now').mockReturnValue(later);
    await cache.loadDecisions('to_me', null, 'open').catch(() => null);
    expect(asked).toBe(3);
    vi.restoreAllMocks();
  });
});

describe('the weekly reports cache', () => {
  // The reports the user leads, loaded fresh, reach the views that counted
  // an older list; a load from the cache or without an identity tells none.
  it('tells the other views of each fresh load', async () => {
    let signedIn = false;
    installBridge(({ cmd }) => {
      if (cmd === 'get_identity') return { ok: signedIn ? { id: 1, team_id: 5, teams: [] } : null };
      if (cmd === 'get_config') return { ok: { selected_team_id: 5 } };
      if (cmd === 'workspace_folders') return { ok: [{ name: 'R', path: '/w/R', isProject: true, cloud_id: 101 }] };
      if (cmd === 'project_report') return { ok: { lead: { pm: { userId: 1 } } } };
      return { err: 'unknown' };
    });
    const reports = await import('./pm_reports');
    let told = 0;
    window.addEventListener(reports.PM_REPORTS_EVENT, () => (told += 1));

    expect(await reports.loadPmReports()).toEqual([]);
    await settle();
    expect(told).toBe(0);

    signedIn = true;
    expect(await reports.loadPmReports()).toHaveLength(1);
    await settle();
    expect(told).toBe(1);

    await reports.loadPmReports();
    await settle();
    expect(told).toBe(1);
  });
});
