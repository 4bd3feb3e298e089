// The decision requests as items of the Today view: those the user waits
// on, those answered since the day began, and those addressed to the user.

import { useCallback, useEffect, useState } from 'react';

import { translate } from '../../shared/core';
import { useWindowEvent } from '../shell/events';
import { usePortalRefresh } from '../shell/refresh';
import { DECISIONS_TO_ME_EVENT, loadDecisions } from './decision_cache';
import { type DecisionRequest, dayOffset, formatAmount, headline, shortDate, zoneDate } from './portal';

interface FolderRef {
  cloud_id?: number | null;
  path: string;
  isProject?: boolean;
}

export interface DecisionTodayItems<T> {
  toMe: T[];
  waiting: T[];
  answered: T[];
}

function localProject(request: DecisionRequest, folders: readonly FolderRef[]): string {
  const folder = folders.find(
    (f) => f.cloud_id !== undefined && f.cloud_id !== null && f.cloud_id === request.project?.id,
  );
  return folder ? `${folder.path.replace(/\/+$/, '')}/_project.md` : '';
}

// The requests as Today items: those the user waits on, those answered
// since `startMs`, and those addressed to the user.
export function decisionTodayItems(
  fromMe: DecisionRequest[],
  toMe: DecisionRequest[],
  startMs: number,
  folders: readonly FolderRef[],
  now: number = Date.now(),
) {
  const amount = (r: DecisionRequest) =>
    r.amount ? translate('decision.amountSuffix', { amount: formatAmount(r.amount, r.currency) }) : '';
  const base = (r: DecisionRequest) => {
    const path = localProject(r, folders);
    return {
      project: r.project?.name ?? '',
      project_path: path,
      target_path: path,
      overdue: false as const,
      target_kind: path ? 'project' : 'inbox',
    };
  };
  const waiting = fromMe
    .filter((r) => r.status === 'open')
    .map((r) => ({
      ...base(r),
      key: `decision:${r.id}`,
      kind: 'review',
      title: translate('decision.waitingTitle', { who: r.addressee?.name ?? '', title: r.title, amount: amount(r) }),
      date: zoneDate(r.createdAt),
      day_offset: dayOffset(r.createdAt, now),
      meta: null,
    }));
  const answered = fromMe
    .filter(
      (r) =>
        (r.status === 'accepted' || r.status === 'answered') && r.answeredAt && Date.parse(r.answeredAt) >= startMs,
    )
    .map((r) => ({
      ...base(r),
      key: `decision-answer:${r.id}:${r.revision}`,
      kind: 'comment',
      title: translate('decision.answeredTitle', {
        who: r.addressee?.name ?? '',
        status: translate(`decision.state.${r.status}`),
        title: r.title,
      }),
      ts: Math.floor(Date.parse(r.answeredAt ?? '') / 1000),
      meta: r.answer
        ? translate('common.quote', { text: r.answer })
        : translate('decision.requestFrom', { day: shortDate(r.createdAt) }),
    }));
  const mine = toMe
    .filter((r) => r.status === 'open')
    .map((r) => {
      const name = r.requester?.name ?? '';
      return {
        key: `decision-to-me:${r.id}`,
        kind: 'review',
        title: headline(r),
        project: r.project?.name ?? '',
        project_path: '',
        target_path: '',
        target_kind: 'inbox',
        overdue: false as const,
        date: zoneDate(r.createdAt),
        day_offset: dayOffset(r.createdAt, now),
        meta: translate('decision.toMeMeta', { name }),
        meta_msg: { key: 'decision.toMeMeta', args: { name } },
      };
    });
  return { toMe: mine, waiting, answered };
}

export function useDecisionTodayItems(refreshToken: number, startMs: number, folders: readonly FolderRef[]) {
  type Items = ReturnType<typeof decisionTodayItems>;
  const [items, setItems] = useState<Items>({ toMe: [], waiting: [], answered: [] });
  const read = useCallback(() => {
    const toMe = loadDecisions('to_me', null, 'open').catch(() => [] as DecisionRequest[]);
    loadDecisions('from_me', null, 'recent').then(
      async (fromMe) => setItems(decisionTodayItems(fromMe, await toMe, startMs, folders)),
      () => setItems({ toMe: [], waiting: [], answered: [] }),
    );
  }, [startMs, folders]);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(read, [read, portalToken]);
  useWindowEvent(DECISIONS_TO_ME_EVENT, read);
  return items;
}
