// The Today view's state and calls: the window of changes kept in step with
// visits, the day overview, the background analysis and the judgement
// service's status, the PM reminders and decision requests, the Now list in
// its order (agent questions, reminders and requests merged in) and the
// service's pick among it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type BackgroundOverview, type DayOverview, backgroundOverview, dailyOverview } from '../../shared/api';
import { type KwelStatus, kwelDecide, kwelStatus } from '../../shared/api/kwel';
import { StorageKeys, readStorageJson, writeStorageJson } from '../../shared/core';
import { useLoad } from '../../shared/loading';
import { localizeDayItem } from '../../shared/texts';
import { useDecisionTodayItems } from '../portal/decision_today';
import { PM_REPORTS_EVENT, loadPmReports, reminderItems, reminderWake, type PmReportEntry } from '../portal/pm_reports';
import { useEvents, useWindowEvent } from '../shell/events';
import { kwelActive } from './background';
import {
  HEARTBEAT_MS,
  type TodayItem,
  type TodayPick,
  acceptPick,
  mergeNow,
  parseVisitMark,
  pickCandidates,
  revisit,
  sinceInstant,
} from './today';

export interface TodayInputs {
  root: string;
  refreshToken: number;
  agentAsks: TodayItem[];
  folders: { cloud_id?: number | null; path: string; isProject?: boolean }[];
  // The manager's page shows the requests to the manager itself.
  manager: boolean;
}

// The start of the window of changes, kept in step with visits and focus.
function useSinceInstant(root: string): number {
  const key = StorageKeys.visit(root);
  const visit = useCallback(() => {
    const now = Date.now();
    const mark = revisit(parseVisitMark(readStorageJson(key)), now);
    writeStorageJson(key, mark);
    return sinceInstant(mark, now);
  }, [key]);
  const [since, setSince] = useState(visit);
  useEffect(() => {
    const beat = () => {
      const stored = parseVisitMark(readStorageJson(key));
      writeStorageJson(key, { lastSeen: Date.now(), mark: stored?.mark ?? 0 });
    };
    let timer = document.hasFocus() ? setInterval(beat, HEARTBEAT_MS) : null;
    const onFocus = () => {
      setSince(visit());
      if (timer === null) timer = setInterval(beat, HEARTBEAT_MS);
    };
    const onBlur = () => {
      beat();
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      if (timer !== null) clearInterval(timer);
    };
  }, [key, visit]);
  return since;
}

function useReminders(refreshToken: number): TodayItem[] {
  // The entries and the moment they were last looked at: a new read, or the
  // wake-up at the reminder time of the week.
  const [seen, setSeen] = useState<{ entries: PmReportEntry[]; now: number }>(() => ({ entries: [], now: Date.now() }));
  const read = useCallback(() => {
    loadPmReports().then(
      (entries) => setSeen({ entries, now: Date.now() }),
      () => setSeen({ entries: [], now: Date.now() }),
    );
  }, []);
  useEffect(read, [read, refreshToken]);
  useWindowEvent(PM_REPORTS_EVENT, read);
  useEffect(() => {
    const wake = reminderWake(seen.now);
    if (wake === null) return undefined;
    const timer = setTimeout(() => setSeen((last) => ({ entries: last.entries, now: Date.now() })), wake);
    return () => clearTimeout(timer);
  }, [seen]);
  return useMemo(() => reminderItems(seen.entries, seen.now).map((item) => item as TodayItem), [seen]);
}

export function useTodayData({ root, refreshToken, agentAsks, folders, manager }: TodayInputs) {
  const since = useSinceInstant(root);
  const day = useLoad<DayOverview>(
    () =>
      dailyOverview(Math.floor(since / 1000)).then((answer) => {
        const local = { ...answer } as DayOverview;
        for (const list of ['now', 'waiting_on', 'week', 'since'] as const) {
          local[list] = (answer[list] ?? []).map((item) => localizeDayItem(item as never));
        }
        local.beyond = answer.beyond ? localizeDayItem(answer.beyond as never) : null;
        return local;
      }),
    'today',
    `${since}:${refreshToken}`,
  );
  const overview = day.value;
  // What runs in the background and the judgement service's state: each
  // read again on a change of either, and each shown as failed on its own
  // (the day's lists stay usable).
  const [backgroundChanges, setBackgroundChanges] = useState(0);
  const readBackground = useCallback(() => setBackgroundChanges((n) => n + 1), []);
  const backgroundLoad = useLoad<BackgroundOverview>(
    backgroundOverview,
    'background',
    `${refreshToken}:${backgroundChanges}`,
  );
  const statusLoad = useLoad<KwelStatus>(kwelStatus, 'kwel', `${refreshToken}:${backgroundChanges}`);
  const background = backgroundLoad.value;
  const status = statusLoad.value;
  const [split, setSplit] = useState<Set<string>>(new Set());
  const [pick, setPick] = useState<TodayPick | null>(null);
  useEvents(['background-changed'], readBackground);

  const reminders = useReminders(refreshToken);
  const decisions = useDecisionTodayItems(refreshToken, since, folders);

  const ordered = useMemo(
    () =>
      mergeNow(
        [(overview?.now ?? []) as TodayItem[], agentAsks, reminders, manager ? [] : (decisions.toMe as TodayItem[])],
        split,
      ),
    [overview, agentAsks, reminders, decisions.toMe, manager, split],
  );

  // The judgement service's pick, asked again only when its input changes.
  const candidates = useMemo(() => pickCandidates(ordered), [ordered]);
  const enabled = kwelActive(status);
  const question = JSON.stringify(candidates);
  const asked = useRef(0);
  useEffect(() => {
    const id = ++asked.current;
    if (!enabled || candidates.length === 0) {
      setPick(null);
      return;
    }
    kwelDecide('today_pick', { items: candidates }).then(
      (answer) => {
        if (id === asked.current)
          setPick(
            acceptPick(
              answer,
              candidates.map((c) => c.id),
            ),
          );
      },
      () => {
        if (id === asked.current) setPick(null);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the serialised candidates stand for the list
  }, [enabled, question]);

  // Splits an agent's question from the item it was paired with, or joins
  // them again.
  const toggleSplit = useCallback(
    (key: string, on: boolean) =>
      setSplit((set) => {
        const next = new Set(set);
        if (on) next.add(key);
        else next.delete(key);
        return next;
      }),
    [],
  );

  return {
    since,
    day,
    overview,
    background,
    backgroundLoad,
    status,
    statusLoad,
    readBackground,
    decisions,
    ordered,
    split,
    toggleSplit,
    pick,
  };
}
