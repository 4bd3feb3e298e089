// The session facts review's rules: the rows, what each decision does and
// says, the similar and corrects lines, expiry, moving the focus, and the
// summary of what happened to the facts the user shared.

import { translate } from '../../shared/core';
import { formatDateTime } from '../../shared/dates';
import type { Plan } from '../shell/plan';
import type { FactsSummary } from '../../shared/api/project_people';
import type { DigestProposalView, SessionFact, SphereCard } from '../../shared/api/review';

export {
  type EffectVariant,
  type Plan,
  doneEffectText,
  effectText,
  effectVariant,
  pillText,
  shareLabel,
} from '../shell/plan';

export interface FactRow {
  reviewId: string;
  project: string;
  projectShared: boolean;
  daysLeft: number;
  fact: SessionFact;
}

// The label of the session a fact came from, as the back end writes it
// (always "sesja 04.03 10:00 · Claude Code" or "sesja · Codex"), in the
// page's language; any other label as it stands. The label has no year: the
// day is the last one of that date up to today.
const SESSION_LABEL = /^sesja(?: (\d\d)\.(\d\d) (\d\d):(\d\d))? · (.+)$/;

export function sessionLabel(label: string, now: Date = new Date()): string {
  const parts = SESSION_LABEL.exec(label);
  if (!parts) return label;
  const [, day, month, hours, minutes, agent] = parts;
  if (day === undefined) return translate('inbox.facts.sessionOfAgent', { agent });
  const at = new Date(now.getFullYear(), Number(month) - 1, Number(day), Number(hours), Number(minutes));
  if (at.getMonth() !== Number(month) - 1 || at.getDate() !== Number(day)) return label;
  if (at > now) at.setFullYear(at.getFullYear() - 1);
  return translate('inbox.facts.sessionOf', { when: formatDateTime(at, { now }), agent });
}

export const rowKey = (row: Pick<FactRow, 'reviewId'> & { fact: Pick<SessionFact, 'key'> }) =>
  `${row.reviewId}:${row.fact.key}`;

// The keys of the facts decided before the view opened ("f:" + id + ":" + key).
export function decidedFactKeys(proposals: readonly DigestProposalView[]): Set<string> {
  const keys = new Set<string>();
  for (const p of proposals) for (const f of p.facts) if (f.decision) keys.add(`f:${p.id}:${f.key}`);
  return keys;
}

// One row per fact, in proposal and fact order, without the hidden ones.
export function factRows(proposals: readonly DigestProposalView[], hidden: ReadonlySet<string>): FactRow[] {
  const rows: FactRow[] = [];
  for (const p of proposals) {
    for (const fact of p.facts) {
      if (hidden.has(`f:${p.id}:${fact.key}`)) continue;
      rows.push({ reviewId: p.id, project: p.project, projectShared: p.project_shared, daysLeft: p.days_left, fact });
    }
  }
  return rows;
}

export function similarLine(fact: Pick<SessionFact, 'similar' | 'duplicate'>, plan: Plan): string | null {
  if (fact.duplicate === 'company')
    return translate(plan === 'org' ? 'inbox.similar.companyOrg' : 'inbox.similar.company');
  if (fact.similar || fact.duplicate === 'project') {
    return translate(plan === 'org' ? 'inbox.similar.projectOrg' : 'inbox.similar.projectNote');
  }
  return null;
}

export function correctsLine(cards: readonly SphereCard[], plan: Plan): string | null {
  if (cards.length === 0) return null;
  const listed = cards
    .map((card) => translate('inbox.corrects.card', { statement: card.statement || card.id }))
    .join(', ');
  return translate(plan === 'org' ? 'inbox.corrects.org' : 'inbox.corrects.plain', {
    count: cards.length,
    cards: listed,
  });
}

// A card's statement within 32 characters at a word boundary (the first
// word always), with "…" when shortened; its id when it has none.
export function cardLabel(card: SphereCard, max = 32): string {
  const statement = card.statement.trim();
  if (statement === '') return card.id;
  if (statement.length <= max) return statement;
  const words = statement.split(/\s+/);
  let out = words[0];
  for (const word of words.slice(1)) {
    if (out.length + 1 + word.length > max) break;
    out += ` ${word}`;
  }
  return `${out}…`;
}

export function dropLabel(cards: readonly SphereCard[], card: SphereCard): string {
  return cards.length === 1
    ? translate('inbox.corrects.drop')
    : translate('inbox.corrects.dropCard', { card: cardLabel(card) });
}

// The fewest days left among the undecided rows; null when all are decided.
export function expiryDays(rows: readonly FactRow[]): number | null {
  const open = rows.filter((row) => !row.fact.decision).map((row) => row.daysLeft);
  return open.length === 0 ? null : Math.min(...open);
}

export function focusedIndex(rows: readonly FactRow[], focused: string | null): number {
  const at = focused === null ? -1 : rows.findIndex((row) => rowKey(row) === focused);
  if (at >= 0) return at;
  const open = rows.findIndex((row) => !row.fact.decision);
  return open >= 0 ? open : 0;
}

// The next undecided row from `from` in the direction of `step`; the old
// focus when the step reaches the end of the list at a decided row.
export function stepFocus(rows: readonly FactRow[], from: number, step: 1 | -1): number {
  if (rows.length === 0) return 0;
  const last = rows.length - 1;
  const start = Math.min(Math.max(from, 0), last);
  let at = start;
  for (;;) {
    const next = Math.min(Math.max(at + step, 0), last);
    if (!rows[next].fact.decision) return next;
    if (next === 0 || next === last) return start;
    at = next;
  }
}

export type ReviewKey = 'next' | 'previous' | 'share' | 'keep' | 'reject' | 'undo';

const KEYS: Record<string, ReviewKey> = { j: 'next', k: 'previous', a: 'share', z: 'keep', r: 'reject', u: 'undo' };

// The action of a key press, or null for presses the review leaves alone:
// with Meta, Ctrl or Alt held, or aimed at a field the user types in.
export function reviewKey(
  event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'target'>,
): ReviewKey | null {
  if (event.metaKey || event.ctrlKey || event.altKey) return null;
  const target = event.target as { tagName?: string; isContentEditable?: boolean } | null;
  if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName ?? '')))
    return null;
  return KEYS[event.key.toLowerCase()] ?? null;
}

export function handedSummary(summary: FactsSummary): string {
  if (summary.shared === 0) return translate('handed.none');
  const parts = (['accepted', 'pending', 'returned', 'rejected'] as const)
    .filter((part) => summary[part] > 0)
    .map((part) => translate(`handed.${part}`, { count: summary[part] }));
  const head = translate('handed.head', { count: summary.shared });
  return parts.length === 0 ? head : `${head} · ${parts.join(', ')}`;
}
