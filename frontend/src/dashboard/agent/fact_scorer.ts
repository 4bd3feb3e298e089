// The context panel's default fact scorer: the judgement service, asked
// only while its status says mode "kwel" and enabled. The status is read
// when the scorer is first used and again on every "background-changed".

import { useEffect, useMemo, useState } from 'react';

import { type KwelStatus, kwelDecide, kwelStatus } from '../../shared/api/kwel';
import { knowledgeCandidates } from '../../shared/api/margin';
import { BackendEvent, listen } from '../../shared/ipc';
import { type FactCandidate, type IdentityKind, type ScorerCalls, scoreFact } from './context_rules';

export type FactScorer = (candidate: FactCandidate, cwd: string | null, kind: IdentityKind) => Promise<number | null>;

// Whether a status lets the panel score facts.
export function scoringOn(status: Pick<KwelStatus, 'mode' | 'enabled'> | null): boolean {
  return status !== null && status.mode === 'kwel' && status.enabled === true;
}

// The back-end calls of the scorer.
export const kwelScorerCalls: ScorerCalls = {
  candidates: (file, text, sphere) => knowledgeCandidates(file, text, sphere, null),
  decide: async (input, project) => {
    const decision = await kwelDecide('fact_filter', input, project ?? undefined);
    const result = decision.result;
    return {
      confidence: decision.confidence,
      result: result !== null && typeof result === 'object' ? (result as { supported?: unknown }) : undefined,
    };
  },
};

// The scorer, or null while the service cannot be used (or its status
// cannot be read).
export function useFactScorer(calls: ScorerCalls = kwelScorerCalls): FactScorer | null {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let alive = true;
    let asked = 0;
    const read = () => {
      const ask = ++asked;
      kwelStatus().then(
        (status) => {
          if (alive && ask === asked) setOn(scoringOn(status));
        },
        () => {
          if (alive && ask === asked) setOn(false);
        },
      );
    };
    read();
    const stop = listen(BackendEvent.BACKGROUND_CHANGED, read);
    return () => {
      alive = false;
      void stop.then((unlisten) => unlisten());
    };
  }, []);
  return useMemo<FactScorer | null>(
    () => (on ? (candidate, cwd, kind) => scoreFact(candidate, cwd, kind, calls) : null),
    [on, calls],
  );
}
