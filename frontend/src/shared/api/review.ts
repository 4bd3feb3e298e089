// The review of pending digest proposals: facts, the journal entry, status
// suggestions, whole proposals, and the session review listings.
//
//   decide_session_fact { id, key, decision }  -> FactDecision
//   undo_session_fact { id, key }              -> null
//   keep_all_session_facts                     -> BatchReceipt
//   undo_session_batch { batch }               -> number of decisions removed
//   drop_fact_correction { id, key, card }     -> null
//   decide_digest_journal { id, accept, body } -> null
//   undo_digest_journal { id }                 -> null
//   decide_digest_suggestion { id, index, accept } -> null
//   undo_digest_suggestion { id, index }       -> null
//   reject_digest_proposal { id }              -> null
//   session_review                             -> DigestProposalView[] (prunes settled ones)
//   session_review_peek                        -> DigestProposalView[]
//   list_digest_proposals                      -> DigestProposal[] (as stored)

import { invokeCommand } from '../ipc';

export type FactDecisionKind = 'keep' | 'share' | 'reject';

export interface FactDecision {
  decision: FactDecisionKind;
  file: string | null;
  at: number;
  origin: string;
  batch: string | null;
}

export interface BatchReceipt {
  batch: string;
  count: number;
}

export interface SphereCard {
  id: string;
  statement: string;
}

export interface SessionFact {
  key: string;
  statement: string;
  kind: string;
  quote: string;
  sid: string;
  source: string | null;
  similar: boolean;
  duplicate: string | null;
  corrects: SphereCard[];
  decision: FactDecision | null;
}

export interface DigestSuggestionView {
  index: number;
  kind: string;
  path: string;
  current: string;
  suggested: string;
  reason: string;
  decision: string | null;
}

export interface DigestProposalView {
  id: string;
  project: string;
  project_shared: boolean;
  created_secs: number;
  days_left: number;
  journal: string | null;
  journal_decision: string | null;
  suggestions: DigestSuggestionView[];
  facts: SessionFact[];
}

export const decideSessionFact = (id: string, key: string, decision: FactDecisionKind) =>
  invokeCommand<FactDecision>('decide_session_fact', { id, key, decision });
export const undoSessionFact = (id: string, key: string) => invokeCommand<null>('undo_session_fact', { id, key });
export const keepAllSessionFacts = () => invokeCommand<BatchReceipt>('keep_all_session_facts');
export const undoSessionBatch = (batch: string) => invokeCommand<number>('undo_session_batch', { batch });
export const dropFactCorrection = (id: string, key: string, card: string) =>
  invokeCommand<null>('drop_fact_correction', { id, key, card });
export const decideDigestJournal = (id: string, accept: boolean, body: string | null) =>
  invokeCommand<null>('decide_digest_journal', { id, accept, body });
export const undoDigestJournal = (id: string) => invokeCommand<null>('undo_digest_journal', { id });
export const decideDigestSuggestion = (id: string, index: number, accept: boolean) =>
  invokeCommand<null>('decide_digest_suggestion', { id, index, accept });
export const undoDigestSuggestion = (id: string, index: number) =>
  invokeCommand<null>('undo_digest_suggestion', { id, index });
export const rejectDigestProposal = (id: string) => invokeCommand<null>('reject_digest_proposal', { id });
// A pending proposal as it is stored, with the reviewer's decisions.
export interface FactVerdict {
  supported: number;
  durable: number;
  duplicate_of?: string;
  duplicate_scope?: string;
  confidence: number;
  decision_id: string;
}

export interface ProposedFact {
  statement: string;
  kind: string;
  importance: number;
  quote: string;
  sid: string;
  kwel?: FactVerdict;
  label?: string;
  corrects?: string[];
  corrected?: SphereCard[];
}

export interface StatusSuggestion {
  kind: string;
  path: string;
  current: string;
  suggested: string;
  reason: string;
}

export interface AppliedSuggestion {
  prev_status: string | null;
  task_from: [string, number] | null;
  task_to: [string, number] | null;
  task_added: [string, string] | null;
}

export interface ProposalDecisions {
  facts: Record<string, FactDecision>;
  journal: string | null;
  journal_entries: string[];
  journal_at: number | null;
  suggestions: Record<string, string>;
  suggestions_at: number | null;
  applied: Record<string, AppliedSuggestion>;
}

export interface DigestProposal {
  id: string;
  project: string;
  date: string;
  created_secs: number;
  reply: {
    journal: string | null;
    status_suggestions: StatusSuggestion[];
    facts: ProposedFact[];
  };
  decisions: ProposalDecisions;
}

export const listDigestProposals = () => invokeCommand<DigestProposal[]>('list_digest_proposals');
export const sessionReview = () => invokeCommand<DigestProposalView[]>('session_review');
export const sessionReviewPeek = () => invokeCommand<DigestProposalView[]>('session_review_peek');
