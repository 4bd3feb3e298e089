// The margin's state for one editor view: the judgement service's status
// and the stop state, the document's context, the assessment (one
// MarginAssessor per view over the page-wide verdict cache), the rows, and
// the row actions with their undo. The view (MarginPanel) only draws what
// this hands it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import {
  type Identity,
  type MarginContext,
  addDocTask,
  knowledgeCandidates,
  knowledgeReportAnswer,
  marginContext,
  openLogin,
  saveDocFact,
  undoDocFact,
  undoDocTask,
} from '../../shared/api';
import { addComment, deleteComment } from '../../shared/api/comments';
import { type KwelStatus, kwelDecide, kwelStatus } from '../../shared/api/kwel';
import { translate, useI18n } from '../../shared/core';
import { BackendEvent, listen } from '../../shared/ipc';
import { StorageKeys, readStorageJson, writeStorageJson } from '../../shared/core/storage';
import { formatScore, identityKind } from '../shell/plan';
import { type AssessCalls, MarginAssessor, pageVerdicts } from './margin_assess';
import {
  type CitationRecord,
  type Decision,
  type LiveParagraph,
  type MarginItem,
  type MarginRow,
  type Plan,
  type Resolution,
  type StopState,
  type VerdictCache,
  authorHandle,
  citationOf,
  commentAnchor,
  decisionOf,
  effectiveMode,
  isOwnAuthor,
  keptKey,
  marginRows,
  parseKept,
  pendingCount,
  statementOf,
  statusSignature,
  withCitation,
} from './margin_rules';
import type { ParagraphBlock } from './paragraphs';
import { fileName } from '../../shared/paths';
import { useRowAction } from '../../shared/useRowAction';

// What the margin asks of the editor.
export interface MarginEditor {
  // Puts `text` in place of paragraph n while its hash is `hash`, selects its
  // first `selectEnd` characters; answers the text it replaced, or null
  // when the paragraph changed.
  cite(n: number, hash: string, text: string, selectEnd: number): string | null;
  // Puts `earlier` in place of the first paragraph holding `citation`.
  restore(citation: string, earlier: string): boolean;
}

export interface MarginInputs {
  path: string;
  blocks: readonly ParagraphBlock[];
  live: LiveParagraph | null;
  edited: boolean;
  identity: Identity | null;
  editor: MarginEditor;
}

export type MarginAction = 'fix' | 'cite' | 'report' | 'keep' | 'ask' | 'share' | 'keepMine' | 'addTask';

export const defaultAssessCalls: AssessCalls = {
  candidates: (file, text, sphere) => knowledgeCandidates(file, text, sphere, null),
  decide: (kind, input, project) => kwelDecide(kind, input, project),
};

function storedKept(path: string): Set<string> {
  return parseKept(readStorageJson(StorageKeys.marginKept(path)));
}

export interface MarginState {
  status: KwelStatus | null;
  plan: Plan;
  mode: ReturnType<typeof effectiveMode>;
  active: boolean;
  assessing: boolean;
  context: MarginContext | null;
  rows: MarginRow[];
  pending: number;
  busy: boolean;
  error: string | null;
  // The current paragraph of a row while it is as assessed, else null.
  blockOf(row: MarginRow): ParagraphBlock | null;
  canAsk(item: MarginItem): boolean;
  // Each resolves true when the action went through.
  act(row: MarginRow, action: MarginAction): Promise<boolean>;
  undo(row: MarginRow): Promise<boolean>;
  signIn(): void;
}

export function useMargin(
  input: MarginInputs,
  calls: AssessCalls = defaultAssessCalls,
  cache: VerdictCache = pageVerdicts,
): MarginState {
  const { path, blocks, live, edited, identity, editor } = input;
  const plan = identityKind(identity);
  const { locale } = useI18n();
  const [status, setStatus] = useState<KwelStatus | null>(null);
  const [stop, setStop] = useState<StopState>(null);
  const [context, setContext] = useState<MarginContext | null>(null);
  const [decisions, setDecisions] = useState<ReadonlyMap<string, Decision>>(new Map());
  const [citations, setCitations] = useState<readonly CitationRecord[]>([]);
  const [kept, setKeptState] = useState<ReadonlySet<string>>(() => storedKept(path));
  const [counter, setCounter] = useState(0);
  // One row action at a time; a failure shows above the rows.
  const { busy, error, run } = useRowAction('common.failed');

  // The status: at the start, after every verdict, on "background-changed".
  const asked = useRef(0);
  const readStatus = useCallback(() => {
    const ask = ++asked.current;
    kwelStatus().then(
      (next) => {
        if (ask === asked.current) setStatus(next);
      },
      () => {},
    );
  }, []);
  useEffect(() => {
    readStatus();
    const stopListening = listen(BackendEvent.BACKGROUND_CHANGED, readStatus);
    return () => {
      asked.current += 1;
      void stopListening.then((unlisten) => unlisten());
    };
  }, [readStatus]);

  // A change of mode, enablement or reason clears the stop state.
  const signature = statusSignature(status);
  useEffect(() => {
    setStop(null);
  }, [signature]);

  useEffect(() => {
    let alive = true;
    marginContext(path).then(
      (next) => {
        if (alive) setContext(next);
      },
      () => {
        if (alive) setContext(null);
      },
    );
    return () => {
      alive = false;
    };
  }, [path]);

  const mode = effectiveMode(status, stop);
  const assessing = status !== null && mode.mode === 'kwel' && !mode.quiet;

  const assessor = useRef<MarginAssessor | null>(null);
  useEffect(() => {
    const engine = new MarginAssessor({
      ...calls,
      now: () => Date.now(),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      cache,
      onVerdict: () => {
        setCounter((c) => c + 1);
        readStatus();
      },
      onStop: (next) => setStop(next),
    });
    assessor.current = engine;
    return () => {
      engine.close();
      assessor.current = null;
    };
  }, [calls, cache, readStatus]);

  const decided = useCallback(
    (block: ParagraphBlock) => decisionOf(block, decisions, citations) !== null,
    [decisions, citations],
  );
  useEffect(() => {
    assessor.current?.update({ file: path, blocks, live, plan, on: assessing, decided });
  }, [path, blocks, live, plan, assessing, decided]);

  const rows = useMemo(
    () => marginRows({ blocks, plan, mode, cache, decisions, citations, kept, live: mode.quiet ? null : live, edited }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `counter` stands for the cache's content
    [blocks, plan, mode.mode, mode.quiet, decisions, citations, kept, live, edited, counter, cache],
  );
  const pending = useMemo(
    () => pendingCount(blocks, plan, cache, decided, live),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `counter` stands for the cache's content
    [blocks, plan, cache, decided, live, counter],
  );
  const active = status !== null && !(mode.quiet && rows.length === 0);

  const setKept = useCallback(
    (change: (set: Set<string>) => void) => {
      setKeptState((current) => {
        const next = new Set(current);
        change(next);
        writeStorageJson(StorageKeys.marginKept(path), [...next]);
        return next;
      });
    },
    [path],
  );

  const blockOf = useCallback(
    (row: MarginRow) => blocks.find((block) => block.n === row.n && block.hash === row.hash) ?? null,
    [blocks],
  );

  const canAsk = useCallback(
    (item: MarginItem) => {
      if (item.kind !== 'note' || !identity || !context?.project) return false;
      const author = item.cand.author?.trim();
      return !!author && !isOwnAuthor(author, identity);
    },
    [identity, context],
  );

  const decide = useCallback((hash: string, decision: Decision) => {
    setDecisions((current) => new Map(current).set(hash, decision));
  }, []);
  const forget = useCallback((hash: string) => {
    setDecisions((current) => {
      const next = new Map(current);
      next.delete(hash);
      return next;
    });
  }, []);

  const act = useCallback(
    (row: MarginRow, action: MarginAction) =>
      run(async () => {
        const block = blockOf(row);
        const item = row.item;
        if (!block || !item || row.res) return;
        const hash = block.hash;
        if ((action === 'fix' || action === 'cite') && 'cand' in item) {
          const placed = withCitation(block.text, citationOf(item.cand));
          const before = editor.cite(block.n, hash, placed.text, placed.selectEnd);
          if (before === null) throw new Error(translate('marginView.changed'));
          const res: Resolution = { kind: action === 'fix' ? 'fixed' : 'cited', before };
          setCitations((current) => [...current, { item: item as CitationRecord['item'], res }]);
          return;
        }
        if (action === 'report' && item.kind === 'conflict') {
          const statement = statementOf(block.text);
          const cand = item.cand;
          if (cand.collectionId !== null && statement !== '') {
            const title = (cand.title ?? '').trim();
            const answer = title !== '' && title !== cand.text ? `${title}. ${cand.text}` : cand.text;
            const reportId = await knowledgeReportAnswer({
              collectionId: cand.collectionId,
              messageId: null,
              conversationId: null,
              question: statement,
              answer,
              cardIds: [cand.id],
              kind: 'outdated',
              confidence: null,
              comment: translate('margin.reportComment', {
                path: context?.relPath || fileName(path),
                n: block.n,
                id: cand.id,
                confidence: formatScore(item.confidence, locale),
              }),
            });
            setKept((set) => set.add(keptKey(hash, cand.id)));
            decide(hash, { item, res: { kind: 'sent', reportId } });
          } else {
            const receipt = await saveDocFact(path, statement, block.n, 'share', cand.id);
            decide(hash, {
              item,
              res: { kind: 'reported', file: receipt.file, hash: receipt.hash, shared: context?.shared ?? false },
            });
          }
          return;
        }
        if (action === 'keep' && item.kind === 'conflict') {
          setKept((set) => set.add(keptKey(hash, item.cand.id)));
          decide(hash, { item, res: { kind: 'kept' } });
          return;
        }
        if (action === 'ask' && item.kind === 'note' && item.cand.author) {
          const who = authorHandle(item.cand.author);
          // The comment's own full stop follows the quote, so the note's is dropped.
          const comment = await addComment(
            path,
            translate('marginView.askComment', {
              handle: who,
              source: item.cand.source,
              text: translate('common.quote', { text: item.cand.text.trim().replace(/\.$/, '') }),
            }),
            commentAnchor(block.text),
          );
          decide(hash, { item, res: { kind: 'asked', commentId: comment.id, who } });
          return;
        }
        if ((action === 'share' || action === 'keepMine') && item.kind === 'fact') {
          const decision = action === 'share' ? 'share' : 'keep';
          const receipt = await saveDocFact(path, item.statement, block.n, decision, null);
          decide(hash, {
            item,
            res: { kind: 'saved', decision, file: receipt.file, hash: receipt.hash, shared: context?.shared ?? false },
          });
          return;
        }
        if (action === 'addTask' && item.kind === 'task') {
          const receipt = await addDocTask(path, item.text);
          decide(hash, { item, res: { kind: 'added', line: receipt.line, text: receipt.text } });
        }
      }),
    [run, blockOf, editor, context, path, decide, setKept, locale],
  );

  const undo = useCallback(
    (row: MarginRow) =>
      run(async () => {
        const { item, res } = row;
        if (!item || !res || res.kind === 'sent') return;
        if (res.kind === 'fixed' || res.kind === 'cited') {
          if (!('cand' in item)) return;
          const citation = citationOf(item.cand);
          if (!editor.restore(citation, res.before)) throw new Error(translate('marginView.citeGone'));
          setCitations((current) => current.filter((record) => citationOf(record.item.cand) !== citation));
          return;
        }
        if (res.kind === 'reported') await undoDocFact(path, res.file, 'share', res.hash);
        else if (res.kind === 'saved') await undoDocFact(path, res.file, res.decision, res.hash);
        else if (res.kind === 'kept' && 'cand' in item)
          setKept((set) => set.delete(keptKey(row.hash ?? '', item.cand.id)));
        else if (res.kind === 'asked') await deleteComment(path, res.commentId);
        else if (res.kind === 'added') await undoDocTask(path, res.line, res.text);
        if (row.hash) forget(row.hash);
      }),
    [run, editor, path, setKept, forget],
  );

  const signIn = useCallback(() => {
    openLogin().catch(() => {});
  }, []);

  return {
    status,
    plan,
    mode,
    active,
    assessing,
    context,
    rows,
    pending,
    busy,
    error,
    blockOf,
    canAsk,
    act,
    undo,
    signIn,
  };
}
