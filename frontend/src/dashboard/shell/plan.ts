// The user's plan on the portal and what the views of several features say
// by it: the plan of an identity, a fact decision's effect, done text and
// pill, and the short forms of texts and scores those views share.

import { type Locale, translate } from '../../shared/core';
import { formatDecimal } from '../../shared/dates';
import type { FactDecisionKind } from '../../shared/api/review';

// The user's plan on the portal: an organisation's, the free one, or none.
export type Plan = 'org' | 'free' | 'anon';

export function identityKind(identity: { teams?: unknown[] } | null | undefined): Plan {
  if (!identity) return 'anon';
  return Array.isArray(identity.teams) && identity.teams.length > 0 ? 'org' : 'free';
}

// A score as the pill shows it: two decimals in the UI locale's form.
export function formatScore(score: number, locale: Locale): string {
  return formatDecimal(score, 2, locale);
}

// Whitespace runs as one blank, trimmed, cut to n characters with "…".
export function shorten(text: string, n: number): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  if (flat.length <= n) return flat;
  return `${flat.slice(0, n - 1).replace(/\s+$/, '')}…`;
}

export type EffectVariant = 'reject' | 'keep' | 'shareAnon' | 'shareOrg' | 'shareTeam' | 'shareUnshared';

export function effectVariant(decision: FactDecisionKind, plan: Plan, projectShared: boolean): EffectVariant {
  if (decision !== 'share') return decision;
  if (plan === 'anon') return 'shareAnon';
  if (!projectShared) return 'shareUnshared';
  return plan === 'org' ? 'shareOrg' : 'shareTeam';
}

export const effectText = (decision: FactDecisionKind, plan: Plan, shared: boolean) =>
  translate(`inbox.effect.${effectVariant(decision, plan, shared)}`);
export const doneEffectText = (decision: FactDecisionKind, plan: Plan, shared: boolean) =>
  translate(`inbox.doneEffect.${effectVariant(decision, plan, shared)}`);
export const shareLabel = (plan: Plan) => translate(plan === 'anon' ? 'inbox.share.anon' : 'inbox.share.team');

export function pillText(decision: FactDecisionKind, plan: Plan, projectShared: boolean): string {
  if (decision !== 'share') return translate(`inbox.pill.${decision}`);
  if (plan === 'anon' || !projectShared) return translate('inbox.pill.savedInProject');
  return translate(plan === 'org' ? 'inbox.pill.sharedOrg' : 'inbox.pill.sharedTeam');
}
