// The facts the daily digest proposed from the user's sessions, decided one
// at a time (mostly from the keyboard: j/k move, a share, z keep, r reject,
// u undo), all kept at once, and every decision undone again.

import { useEffect, useRef, useState } from 'react';

import { desktopFactsOverview, type FactsSummary } from '../../shared/api/project_people';
import {
  type FactDecisionKind,
  decideSessionFact,
  dropFactCorrection,
  keepAllSessionFacts,
  undoSessionBatch,
  undoSessionFact,
} from '../../shared/api/review';
import { Button, Pill } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import {
  type FactRow,
  type Plan,
  correctsLine,
  doneEffectText,
  dropLabel,
  effectText,
  expiryDays,
  focusedIndex,
  handedSummary,
  pillText,
  reviewKey,
  rowKey,
  sessionLabel,
  shareLabel,
  similarLine,
  stepFocus,
} from './facts';
import { useRowAction } from '../../shared/useRowAction';

type UndoEntry = { fact: { id: string; key: string } } | { batch: string };

export interface FactsReviewProps {
  rows: FactRow[];
  plan: Plan;
  scroll: boolean;
  onChange: () => void;
}

// Runs of digits set in monospace.
function withMonoDigits(text: string) {
  return text.split(/(\d+)/).map((part, index) =>
    index % 2 === 1 ? (
      <span key={index} className="mono">
        {part}
      </span>
    ) : (
      part
    ),
  );
}

export function FactsReview({ rows, plan, scroll, onChange }: FactsReviewProps) {
  const { t } = useI18n();
  const section = useRef<HTMLElement>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const { busy, error, run: runRow } = useRowAction();
  const [batch, setBatch] = useState<string | null>(null);
  const [undoStack, setUndoStack] = useState<UndoEntry[]>([]);
  const [summary, setSummary] = useState<FactsSummary | null>(null);

  useEffect(() => {
    if (plan !== 'org') return;
    void desktopFactsOverview().then(
      (overview) => setSummary(overview?.summary ?? null),
      () => {},
    );
  }, [plan]);
  useEffect(() => {
    if (scroll) section.current?.scrollIntoView({ block: 'start' });
  }, [scroll]);

  const index = focusedIndex(rows, focused);
  const current = rows[index];

  const run = (work: () => Promise<void>) => runRow(work, onChange);
  const decide = (row: FactRow, decision: FactDecisionKind) =>
    run(async () => {
      await decideSessionFact(row.reviewId, row.fact.key, decision);
      setUndoStack((stack) => [...stack, { fact: { id: row.reviewId, key: row.fact.key } }]);
      const at = rows.findIndex((other) => rowKey(other) === rowKey(row));
      const decidedRows = rows.map((other, i) =>
        i === at
          ? {
              ...other,
              fact: { ...other.fact, decision: { decision, file: null, at: 0, origin: 'single', batch: null } },
            }
          : other,
      );
      const next = decidedRows[stepFocus(decidedRows, at, 1)];
      setFocused(next ? rowKey(next) : null);
    });
  const undoLast = () => {
    const entry = undoStack.at(-1);
    if (busy || !entry) return;
    void run(async () => {
      if ('fact' in entry) await undoSessionFact(entry.fact.id, entry.fact.key);
      else {
        await undoSessionBatch(entry.batch);
        setBatch(null);
      }
      setUndoStack((stack) => stack.slice(0, -1));
    });
  };
  const undoRow = (row: FactRow) =>
    run(async () => {
      await undoSessionFact(row.reviewId, row.fact.key);
      setUndoStack((stack) =>
        stack.filter((e) => !('fact' in e && e.fact.id === row.reviewId && e.fact.key === row.fact.key)),
      );
    });
  const keepAll = () =>
    run(async () => {
      const receipt = await keepAllSessionFacts();
      setUndoStack((stack) => [...stack, { batch: receipt.batch }]);
      setBatch(receipt.batch);
    });
  const undoBatch = () =>
    run(async () => {
      if (batch === null) return;
      await undoSessionBatch(batch);
      setUndoStack((stack) => stack.filter((e) => !('batch' in e && e.batch === batch)));
      setBatch(null);
    });

  // The latest handlers, for the one key listener of the page.
  const keyRef = useRef<(event: KeyboardEvent) => void>(() => {});
  keyRef.current = (event: KeyboardEvent) => {
    if (!section.current || section.current.offsetParent === null) return;
    const action = reviewKey(event);
    if (action === null) return;
    event.preventDefault();
    if (action === 'next' || action === 'previous') {
      const next = rows[stepFocus(rows, index, action === 'next' ? 1 : -1)];
      if (next) setFocused(rowKey(next));
    } else if (action === 'undo') undoLast();
    else if (current && !current.fact.decision) void decide(current, action);
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyRef.current(event);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, []);

  const expires = expiryDays(rows);
  const open = rows.filter((row) => !row.fact.decision).length;

  return (
    <section className="ib-sec fx-sec" id="ib-facts" ref={section}>
      <div className="ib-sec-head">
        <h3>{t(plan === 'anon' ? 'inbox.facts.titleAnon' : 'inbox.facts.titleTeam')}</h3>
        {expires !== null ? (
          <span className="muted small fx-expires">{t('inbox.facts.expires', { days: expires })}</span>
        ) : null}
      </div>
      <p className="muted small">{t(plan === 'org' ? 'inbox.facts.noteOrg' : 'inbox.facts.note')}</p>
      {plan === 'org' && summary ? <p className="small fx-handed">{withMonoDigits(handedSummary(summary))}</p> : null}
      <p className="muted small fx-keys">{t(plan === 'anon' ? 'inbox.facts.keysAnon' : 'inbox.facts.keysTeam')}</p>
      {error ? <div className="error small">{error}</div> : null}
      <div className="card">
        {rows.map((row, i) => {
          const decision = row.fact.decision?.decision;
          const similar = similarLine(row.fact, plan);
          const corrects = correctsLine(row.fact.corrects, plan);
          const className = decision ? 'fx-row decided' : i === index ? 'fx-row focused' : 'fx-row';
          return (
            <div
              key={rowKey(row)}
              className={className}
              data-key={rowKey(row)}
              onClick={decision ? undefined : () => setFocused(rowKey(row))}
            >
              <div className="ib-text">
                <b>{row.fact.statement}</b>
                {row.fact.quote ? (
                  <div className="fx-quote small">{t('common.quote', { text: row.fact.quote })}</div>
                ) : null}
                <div className="muted small">
                  {row.project} · {row.fact.source ? sessionLabel(row.fact.source) : t('inbox.facts.session')}
                </div>
                {similar ? <div className="small fx-similar">{similar}</div> : null}
                {corrects ? (
                  <div className="small fx-corrects">
                    {corrects}
                    {!decision
                      ? row.fact.corrects.map((card) => (
                          <span key={card.id}>
                            {' '}
                            ·{' '}
                            <Button
                              variant="link"

                              title={t('inbox.corrects.dropEffect')}
                              disabled={busy}
                              onClick={(event) => {
                                event.stopPropagation();
                                void run(async () => {
                                  await dropFactCorrection(row.reviewId, row.fact.key, card.id);
                                });
                              }}
                            >
                              {dropLabel(row.fact.corrects, card)}
                            </Button>
                          </span>
                        ))
                      : null}
                  </div>
                ) : null}
                {decision ? (
                  <div className="muted small ib-effect">{doneEffectText(decision, plan, row.projectShared)}</div>
                ) : i === index ? (
                  <div className="muted small ib-effect">
                    {shareLabel(plan)}: {effectText('share', plan, row.projectShared)}
                  </div>
                ) : null}
              </div>
              <div className="ib-actions">
                {decision ? (
                  <>
                    <span className={decision === 'share' ? 'pill pill-ok' : 'pill'}>
                      {pillText(decision, plan, row.projectShared)}
                    </span>
                    <Button variant="link" className="fx-undo" disabled={busy} onClick={() => void undoRow(row)}>
                      {t('common.undo')}
                    </Button>
                  </>
                ) : (
                  <>
                    <Button
                      variant={i === index ? 'primary' : 'secondary'}
                      size="sm"
                      className="fx-share"
                      disabled={busy}
                      title={effectText('share', plan, row.projectShared)}
                      onClick={() => void decide(row, 'share')}
                    >
                      {shareLabel(plan)}
                    </Button>
                    <Button
                      size="sm"
                      className="fx-keep"
                      disabled={busy}
                      title={effectText('keep', plan, row.projectShared)}
                      onClick={() => void decide(row, 'keep')}
                    >
                      {t('inbox.facts.keep')}
                    </Button>
                    <Button
                      size="sm"
                      className="fx-reject"
                      disabled={busy}
                      title={effectText('reject', plan, row.projectShared)}
                      onClick={() => void decide(row, 'reject')}
                    >
                      {t('inbox.facts.reject')}
                    </Button>
                  </>
                )}
              </div>
            </div>
          );
        })}
      </div>
      {batch !== null ? (
        <div className="fx-bulk">
          <Pill tone="ok">{t('inbox.facts.allKept')}</Pill>{' '}
          <Button variant="link" className="fx-undo-batch" disabled={busy} onClick={() => void undoBatch()}>
            {t('common.undo')}
          </Button>
        </div>
      ) : open > 1 ? (
        <div className="fx-bulk">
          <Button className="fx-keep-all" disabled={busy} onClick={() => void keepAll()}>
            {t('inbox.facts.keepAll')}
          </Button>{' '}
          <span className="muted small">{t('inbox.facts.keepAllEffect')}</span>
        </div>
      ) : null}
    </section>
  );
}
