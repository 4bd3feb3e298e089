// The margin's assessment: one timer, one step at a time, the rate limit
// and the back-off, each step asking the judgement service about one
// paragraph and caching its verdict by plan and hash. The clock, the timer
// and the back-end calls are handed in, so tests run it on a fake clock.
//
// The owner (useMargin) hands in what the step needs with `update` each
// time it changes, hears of new verdicts and of a stop, and calls `close`
// when the editor closes; answers arriving after that are still cached.

import type { KnowledgeCandidate } from '../../shared/api/margin';
import { type KwelDecision, type KwelKind, kwelErrorCode } from '../../shared/api/kwel';
import type { ParagraphBlock } from './paragraphs';
import {
  BACKOFF_MS,
  type LiveParagraph,
  type Plan,
  type Relation,
  type VerdictCache,
  chooseNext,
  plainText,
  rateCheck,
  verdictKey,
} from './margin_rules';

// The verdicts of the whole page, shared by every editor it opens.
export const pageVerdicts: VerdictCache = new Map();

export interface AssessCalls {
  candidates(file: string, text: string, sphere: boolean): Promise<KnowledgeCandidate[]>;
  decide(kind: KwelKind, input: Record<string, unknown>, project: string): Promise<KwelDecision>;
}

export interface AssessDeps extends AssessCalls {
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  cache: VerdictCache;
  // A verdict was cached.
  onVerdict(): void;
  // The service said no: "off" when it is switched off, else "gone".
  onStop(stop: 'off' | 'gone'): void;
}

export interface AssessInputs {
  file: string;
  blocks: readonly ParagraphBlock[];
  live: LiveParagraph | null;
  plan: Plan;
  // Known status, Kwel mode and not quiet.
  on: boolean;
  decided(block: ParagraphBlock): boolean;
}

// The answers are read field by field: an answer of the wrong shape, or a
// field of one, counts as no verdict for its paragraph alone and never stops
// the margin.
const confidenceOf = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function resultOf(decision: unknown): Record<string, unknown> | null {
  if (!decision || typeof decision !== 'object') return null;
  const result = (decision as { result?: unknown }).result;
  return result && typeof result === 'object' ? (result as Record<string, unknown>) : null;
}

function relationsOf(decision: unknown): Relation[] {
  const relations = resultOf(decision)?.relations;
  if (!Array.isArray(relations)) return [];
  const overall = confidenceOf((decision as { confidence?: unknown }).confidence);
  return relations.flatMap((entry: unknown) => {
    const r = entry as { id?: unknown; relation?: unknown; confidence?: unknown } | null;
    if (!r || typeof r !== 'object' || typeof r.id !== 'string' || typeof r.relation !== 'string') return [];
    return [
      {
        id: r.id,
        relation: r.relation,
        confidence: typeof r.confidence === 'number' && Number.isFinite(r.confidence) ? r.confidence : overall,
      },
    ];
  });
}

function sentenceOf(decision: unknown): { kind: string; confidence: number } | null {
  const kind = resultOf(decision)?.kind;
  if (typeof kind !== 'string') return null;
  return { kind, confidence: confidenceOf((decision as { confidence?: unknown }).confidence) };
}

function wellFormed(value: unknown): value is KnowledgeCandidate {
  const c = value as Partial<Record<keyof KnowledgeCandidate, unknown>> | null;
  return (
    !!c &&
    typeof c === 'object' &&
    typeof c.id === 'string' &&
    (c.kind === 'card' || c.kind === 'note') &&
    typeof c.text === 'string'
  );
}

function candidatesOf(value: unknown): KnowledgeCandidate[] {
  return Array.isArray(value) ? value.filter(wellFormed) : [];
}

export class MarginAssessor {
  private inputs: AssessInputs | null = null;
  private timer: unknown = null;
  private busy = false;
  private closed = false;
  private readonly assessing = new Set<string>();
  private stamps: number[] = [];
  private backoffUntil = 0;

  constructor(private readonly deps: AssessDeps) {}

  // New inputs: with assessment on, a step at once; else nothing pending.
  update(inputs: AssessInputs): void {
    this.inputs = inputs;
    if (inputs.on) this.schedule(0);
    else this.cancel();
  }

  close(): void {
    this.closed = true;
    this.cancel();
  }

  // The decision calls of the last minute (for tests and the panel).
  get recentCalls(): readonly number[] {
    return this.stamps;
  }

  isAssessing(hash: string): boolean {
    return this.assessing.has(hash);
  }

  private cancel(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.cancel();
    if (this.closed) return;
    this.timer = this.deps.setTimer(
      () => {
        void this.step();
      },
      Math.max(0, ms),
    );
  }

  async step(): Promise<void> {
    this.cancel();
    const input = this.inputs;
    if (!input || !input.on || this.busy || this.closed) return;
    const { deps } = this;
    const now = deps.now();
    if (now < this.backoffUntil) {
      this.schedule(this.backoffUntil - now);
      return;
    }
    const choice = chooseNext(
      input.blocks,
      input.live,
      now,
      (block) =>
        deps.cache.has(verdictKey(input.plan, block.hash)) || this.assessing.has(block.hash) || input.decided(block),
    );
    if (!choice) return;
    if ('wait' in choice) {
      this.schedule(choice.wait);
      return;
    }
    const { block } = choice;
    this.busy = true;
    this.assessing.add(block.hash);
    let next: number | null;
    try {
      next = await this.assess(block, input);
    } finally {
      this.assessing.delete(block.hash);
      this.busy = false;
    }
    if (next !== null) this.schedule(next);
  }

  // Asks about one paragraph; answers when the next step is due, or null.
  private async assess(block: ParagraphBlock, input: AssessInputs): Promise<number | null> {
    const { deps } = this;
    const { plan, file } = input;
    try {
      const text = plainText(block.text);
      let candidates: KnowledgeCandidate[] = [];
      if (plan !== 'anon') candidates = candidatesOf(await deps.candidates(file, text, plan === 'org').catch(() => []));
      const rate = rateCheck(this.stamps, deps.now(), candidates.length > 0 ? 2 : 1);
      this.stamps = rate.stamps;
      // Over the limit: wait, and fetch the candidates again then.
      if (!rate.ok) return rate.wait;
      const sentence = await deps.decide('sentence_kind', { text }, file);
      let relations: Relation[] = [];
      if (candidates.length > 0) {
        const check = await deps.decide(
          'paragraph_check',
          {
            text,
            cards: candidates.map((cand) => ({ id: cand.id, text: cand.text })),
          },
          file,
        );
        relations = relationsOf(check);
      }
      deps.cache.set(verdictKey(plan, block.hash), { sentence: sentenceOf(sentence), relations, candidates });
      deps.onVerdict();
      return 0;
    } catch (error) {
      const code = kwelErrorCode(error);
      if (code === 'rate_limited') {
        this.backoffUntil = deps.now() + BACKOFF_MS;
        return BACKOFF_MS;
      }
      deps.onStop(code === 'kwel_off' || code === 'kwel_disabled' ? 'off' : 'gone');
      return null;
    }
  }
}
