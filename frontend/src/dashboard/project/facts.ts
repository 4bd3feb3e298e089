// The project's facts as the team's curator sees them, as plain rules: the
// status of a shared fact file, the handed-to-the-company summary, the
// curator's recent decisions as activity events and the number of facts
// the curator handed back.

import type { DayItem, FactsSummary, ReturnedItem, SharedFact } from '../../shared/api';
import { translate } from '../../shared/core';

export type FactStatus = 'accepted' | 'pending' | 'returned' | 'rejected';
const STATUSES: readonly FactStatus[] = ['accepted', 'pending', 'returned', 'rejected'];
const isStatus = (value: string): value is FactStatus => (STATUSES as readonly string[]).includes(value);

// The curator's status of each shared fact file by the file's name without
// ".md", the form the project's detail lists them in.
export function factStatuses(facts: readonly SharedFact[]): Map<string, FactStatus> {
  const out = new Map<string, FactStatus>();
  for (const fact of facts) {
    if (!fact.relPath.startsWith('knowledge/') || !isStatus(fact.status)) continue;
    out.set(fact.relPath.slice('knowledge/'.length).replace(/\.md$/, ''), fact.status);
  }
  return out;
}

export const STATUS_TONE: Record<FactStatus, 'ok' | 'warn' | 'neutral'> = {
  accepted: 'ok',
  pending: 'neutral',
  returned: 'warn',
  rejected: 'neutral',
};

// The handed-to-the-company line: none shared, or the count followed by the
// non-zero parts.
export function handedText(summary: FactsSummary): string {
  if (summary.shared === 0) return translate('handed.none');
  const parts = STATUSES.filter((status) => summary[status] > 0).map((status) =>
    translate(`handed.${status}`, { count: summary[status] }),
  );
  const head = translate('handed.head', { count: summary.shared });
  return parts.length ? `${head} · ${parts.join(', ')}` : head;
}

// A fact's statement as an event's quote: trimmed, a lone final full stop
// dropped, at most 90 characters.
export function quotedStatement(statement: string): string {
  let text = statement.trim();
  const last = text.split(/\s+/).at(-1) ?? '';
  if (last.endsWith('.') && last.indexOf('.') === last.length - 1) text = text.slice(0, -1);
  if ([...text].length > 90) text = `${[...text].slice(0, 89).join('').trimEnd()}…`;
  return translate('common.quote', { text });
}

const DAY = 86_400;

// One event per fact the curator accepted, returned or rejected within the
// last 14 days, in the form of the day overview's items.
export function curatorEvents(facts: readonly SharedFact[], folder: string, nowSecs: number): DayItem[] {
  const out: DayItem[] = [];
  for (const fact of facts) {
    if (fact.status !== 'accepted' && fact.status !== 'returned' && fact.status !== 'rejected') continue;
    const at = fact.decidedAt ? Date.parse(fact.decidedAt) : NaN;
    if (Number.isNaN(at)) continue;
    const ts = Math.floor(at / 1000);
    if (nowSecs - ts > 14 * DAY) continue;
    out.push({
      key: `a3:${fact.relPath}:${fact.status}`,
      kind: 'fact',
      title: translate(`project.curatorFeed.${fact.status}`, { fact: quotedStatement(fact.statement) }),
      project: '',
      project_path: `${folder}/_project.md`,
      target_kind: 'file',
      target_path: `${folder}/${fact.relPath}`,
      task_text: null,
      date: null,
      ts,
      day_offset: null,
      overdue: false,
      meta: translate('project.curatorFeed.meta'),
    });
  }
  return out;
}

const normal = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '');

// The facts of this project that the curator handed back. The returned
// items name the project's folder, so the route's `_project.md` is taken
// off before the two are compared.
export function returnedFactCount(items: readonly ReturnedItem[], routePath: string): number {
  const own = normal(routePath).replace(/\/_project\.md$/, '');
  return items.filter((item) => item.kind === 'fact' && normal(item.project_dir) === own).length;
}
