// The rules of the session context panel: which sections a user sees, the
// pill of a fact candidate, the scoring of a new candidate by the judgement
// service, and the rows of the session's own tasks.

import type { SessionCandidate, SessionContext, SessionTask, TaskPosition } from '../../shared/api';
import { KWEL_MIN_CONFIDENCE } from '../../shared/api/kwel';
import { type Plan, formatScore, identityKind, shorten } from '../shell/plan';

export type SessionContextView = SessionContext;
export type FactCandidate = SessionCandidate;
export type SessionTaskView = SessionTask;
export type TaskReceipt = TaskPosition;

export type IdentityKind = Plan;
export { formatScore, identityKind, shorten };
export type SectionName = 'shared' | 'org' | 'project' | 'caught' | 'task';

export function sectionsFor(kind: IdentityKind): SectionName[] {
  if (kind === 'org') return ['org', 'project', 'caught', 'task'];
  if (kind === 'free') return ['project', 'caught', 'task'];
  return ['shared', 'caught', 'task'];
}

export const LIST_LIMIT = 5;

// The entries a section shows and how many it hides.
export function visibleEntries<T>(entries: readonly T[], expanded: boolean): { shown: T[]; hidden: number } {
  if (expanded || entries.length <= LIST_LIMIT) return { shown: [...entries], hidden: 0 };
  return { shown: entries.slice(0, LIST_LIMIT), hidden: entries.length - LIST_LIMIT };
}

export type CandidatePill =
  | { kind: 'shared' }
  | { kind: 'keep' }
  | { kind: 'unchecked' }
  | { kind: 'weak'; score: number }
  | { kind: 'score'; score: number; ok: boolean };

export function candidatePill(candidate: FactCandidate, localScore: number | null | undefined): CandidatePill {
  if (candidate.decision === 'share') return { kind: 'shared' };
  if (candidate.decision === 'keep') return { kind: 'keep' };
  const score = typeof localScore === 'number' ? localScore : candidate.score;
  if (typeof score !== 'number') return { kind: 'unchecked' };
  if (score < 0.5) return { kind: 'weak', score };
  return { kind: 'score', score, ok: score >= 0.7 };
}

// Whether every fact caught in the session has the user's decision, so
// that nothing is left to decide in the inbox.
export function allDecided(candidates: readonly Pick<FactCandidate, 'decision'>[]): boolean {
  return candidates.every((candidate) => candidate.decision !== null && candidate.decision !== '');
}

export interface ScorerCalls {
  // Cards of the knowledge index near a text; `sphere` true for the team's.
  candidates(file: string, text: string, sphere: boolean): Promise<{ id: string; text: string }[]>;
  // The judgement service's decision on a fact.
  decide(
    input: { fact: string; quote: string; cards: { id: string; text: string }[] },
    project: string | null,
  ): Promise<{ confidence?: unknown; result?: { supported?: unknown } } | null>;
}

// How well the conversation supports a fact, 0 to 1, or null when the
// service is not sure enough or answers out of range.
export async function scoreFact(
  candidate: { statement: string; quote: string },
  cwd: string | null,
  kind: IdentityKind,
  calls: ScorerCalls,
): Promise<number | null> {
  let cards: { id: string; text: string }[] = [];
  if (cwd && kind !== 'anon') {
    try {
      cards = await calls.candidates(cwd, `${candidate.statement} ${candidate.quote}`, kind === 'org');
    } catch {
      cards = [];
    }
  }
  const decision = await calls.decide(
    {
      fact: shorten(candidate.statement, 1000),
      quote: shorten(candidate.quote, 2000),
      cards: cards.slice(0, 6).map((card) => ({ id: card.id, text: shorten(card.text, 500) })),
    },
    cwd,
  );
  const confidence = decision?.confidence;
  const supported = decision?.result?.supported;
  if (typeof confidence !== 'number' || confidence < KWEL_MIN_CONFIDENCE) return null;
  if (typeof supported !== 'number' || supported < 0 || supported > 1) return null;
  return supported;
}

// The candidates a new context adds to the scoring queue.
export function candidatesToScore(context: SessionContextView, queued: ReadonlySet<string>): FactCandidate[] {
  return context.candidates.filter(
    (candidate) =>
      !candidate.decision && (candidate.score === null || candidate.score === undefined) && !queued.has(candidate.key),
  );
}

export interface TaskRow {
  text: string;
  receipt?: TaskReceipt;
}

// The task rows: the session's tasks missing from TASKS.md, and those added
// from the panel (whatever the context says of them now).
export function taskRows(tasks: readonly SessionTaskView[], added: ReadonlyMap<string, TaskReceipt>): TaskRow[] {
  return tasks
    .filter((task) => !task.in_tasks || added.has(task.text))
    .map((task) => {
      const receipt = added.get(task.text);
      return receipt ? { text: task.text, receipt } : { text: task.text };
    });
}

// The digest note's hour: two digits.
export const twoDigits = (hour: number) => String(hour).padStart(2, '0');

// The wait before the next context read.
export const nextPollMs = (context: SessionContextView | null) => (context?.catching_up ? 800 : 5000);

// The session facts of the project the agent works in that wait for a
// decision in the Inbox: facts of proposals whose project is a folder of
// the agent's working folder.
export function waitingFactsOf(
  proposals: readonly { project: string; facts: readonly { decision: unknown }[] }[],
  cwd: string | null,
): number {
  if (!cwd) return 0;
  const segments = cwd.split('/').filter(Boolean);
  return proposals
    .filter((proposal) => proposal.project !== '' && segments.includes(proposal.project))
    .reduce((n, proposal) => n + proposal.facts.filter((fact) => fact.decision === null).length, 0);
}
