// The side panel of the simplified agent view: what the session relies on
// (the team's cards, the project's knowledge files), the facts caught in
// the conversation and the agent's own tasks missing from TASKS.md, which
// the user can add there and undo.

import { useCallback, useEffect, useRef, useState } from 'react';

import { getIdentity, sessionContext, sessionReviewPeek, sessionTaskAdd, sessionTaskUndo } from '../../shared/api';
import { Button, Pill } from '../../shared/controls';
import { type Locale, useI18n } from '../../shared/core';
import { BackendEvent, errorText, listen } from '../../shared/ipc';
import {
  type FactCandidate,
  type IdentityKind,
  type SectionName,
  type SessionContextView,
  type TaskReceipt,
  allDecided,
  candidatePill,
  candidatesToScore,
  formatScore,
  identityKind,
  nextPollMs,
  sectionsFor,
  taskRows,
  twoDigits,
  visibleEntries,
  waitingFactsOf,
} from './context_rules';
import { useRowAction } from '../../shared/useRowAction';
import type { FactScorer } from './fact_scorer';

export type { FactScorer };

export interface SessionContextPanelProps {
  sessionId: string;
  cwd: string | null;
  knowledgeAttached: boolean;
  active: boolean;
  refreshToken: number;
  onOpenInbox: () => void;
  // The judgement service's scorer; none while the service is off.
  scorer?: FactScorer | null;
}

export function SessionContextPanel({
  sessionId,
  cwd,
  knowledgeAttached,
  active,
  refreshToken,
  onOpenInbox,
  scorer = null,
}: SessionContextPanelProps) {
  const { t, locale } = useI18n();
  const [kind, setKind] = useState<IdentityKind>('anon');
  const [context, setContext] = useState<SessionContextView | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [added, setAdded] = useState<Map<string, TaskReceipt>>(new Map());
  const { busy, error: actionError, setError: setActionError, run: runAction } = useRowAction(errorText);
  const [actions, setActions] = useState(0);
  const [scores, setScores] = useState<Map<string, number | null>>(new Map());
  const [expanded, setExpanded] = useState<Set<SectionName>>(new Set());
  const queued = useRef(new Set<string>());
  const chain = useRef<Promise<void>>(Promise.resolve());
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // 1. The identity kind.
  const readIdentity = useCallback(() => {
    getIdentity().then(
      (identity) => setKind(identityKind(identity)),
      () => setKind('anon'),
    );
  }, []);
  useEffect(readIdentity, [readIdentity, refreshToken]);
  useEffect(() => {
    let wait: ReturnType<typeof setTimeout> | null = null;
    const stops = [
      listen(BackendEvent.AUTH_CHANGED, readIdentity),
      listen(BackendEvent.AUTH_SUCCESS, () => {
        if (wait) clearTimeout(wait);
        wait = setTimeout(readIdentity, 2000);
      }),
    ];
    return () => {
      if (wait) clearTimeout(wait);
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [readIdentity]);

  // A new session forgets the old one's context and receipts.
  const session = useRef(sessionId);
  useEffect(() => {
    if (session.current === sessionId) return;
    session.current = sessionId;
    setContext(null);
    setAdded(new Map());
    setActionError(null);
  }, [sessionId, setActionError]);

  // The project's session facts that already wait in the Inbox, read with
  // each change of the session or its actions.
  const [waiting, setWaiting] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    let current = true;
    sessionReviewPeek().then(
      (proposals) => {
        if (current) setWaiting(waitingFactsOf(proposals, cwd));
      },
      () => {
        if (current) setWaiting(0);
      },
    );
    return () => {
      current = false;
    };
  }, [cwd, active, refreshToken, actions]);

  // 2. The context poll: one chain of timers while active.
  useEffect(() => {
    if (!active) return undefined;
    let current = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      sessionContext(sessionId, cwd).then(
        (next) => {
          if (!current) return;
          setContext(next);
          setReadError(null);
          timer = setTimeout(read, nextPollMs(next));
        },
        (error) => {
          if (!current) return;
          setReadError(errorText(error));
          timer = setTimeout(read, 5000);
        },
      );
    };
    read();
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
    };
  }, [sessionId, cwd, active, refreshToken, actions]);

  // 6. Scoring new candidates, one at a time.
  useEffect(() => {
    if (!context || !scorer) return;
    for (const candidate of candidatesToScore(context, queued.current)) {
      queued.current.add(candidate.key);
      chain.current = chain.current.then(async () => {
        if (!alive.current) return;
        try {
          const score = await scorer(candidate, cwd, kind);
          if (alive.current) setScores((map) => new Map(map).set(candidate.key, score));
        } catch {
          // Not scored, not retried.
        }
      });
    }
  }, [context, scorer, cwd, kind]);

  // Each action counts, so that the facts waiting in the Inbox are read again.
  const run = (action: () => Promise<void>) => runAction(action, () => setActions((n) => n + 1));
  const add = (text: string) =>
    run(async () => {
      if (!cwd) return;
      const receipt = await sessionTaskAdd(cwd, text);
      setAdded((map) => new Map(map).set(text, receipt));
    });
  const undo = (text: string) =>
    run(async () => {
      const receipt = added.get(text);
      if (!cwd || !receipt) return;
      await sessionTaskUndo(cwd, receipt.column, receipt.line);
      setAdded((map) => {
        const next = new Map(map);
        next.delete(text);
        return next;
      });
    });

  const more = (name: SectionName, hidden: number) =>
    hidden > 0 ? (
      <Button variant="link" className="sctx-more" onClick={() => setExpanded((set) => new Set(set).add(name))}>
        {t('sessionCtx.showMore', { n: hidden })}
      </Button>
    ) : null;

  const section = (name: SectionName) => {
    const head = <h4>{t(`sessionCtx.section.${name}`)}</h4>;
    if (name === 'shared') {
      return (
        <div key={name} className="sctx-s">
          {head}
          <p className="muted">{t('sessionCtx.sharedNone')}</p>
        </div>
      );
    }
    if (!context)
      return (
        <div key={name} className="sctx-s">
          {head}
        </div>
      );
    const open = expanded.has(name);
    if (name === 'org') {
      const { shown, hidden } = visibleEntries(context.org_cards, open);
      return (
        <div key={name} className="sctx-s">
          {head}
          {shown.length === 0 ? (
            <p className="muted">{knowledgeAttached ? t('sessionCtx.orgNotYet') : t('sessionCtx.orgNone')}</p>
          ) : (
            shown.map((card, i) => (
              <div
                key={`${card.id ?? ''}:${i}`}
                className="sctx-row"
                title={t('sessionCtx.orgCardHint', { tool: card.tool, current: card.current ? 'yes' : 'no' })}
              >
                {card.id ? <code>{card.id}</code> : null}
                <span className="sctx-text">{card.title}</span>
                {card.current ? <Pill tone="ok">{t('sessionCtx.current')}</Pill> : null}
              </div>
            ))
          )}
          {more(name, hidden)}
        </div>
      );
    }
    if (name === 'project') {
      const { shown, hidden } = visibleEntries(context.knowledge, open);
      return (
        <div key={name} className="sctx-s">
          {head}
          {shown.length === 0 ? (
            <p className="muted">{t('sessionCtx.projectEmpty')}</p>
          ) : (
            shown.map((entry, i) => (
              <div
                key={`${entry.rel_path}:${i}`}
                className="sctx-row"
                title={
                  entry.via === 'read'
                    ? t('sessionCtx.knowledgeRead', { path: entry.rel_path })
                    : t('sessionCtx.knowledgeSearch', { path: entry.rel_path })
                }
              >
                <span className="sctx-text">{entry.title}</span>
                {entry.author ? <Pill>{entry.author}</Pill> : null}
              </div>
            ))
          )}
          {more(name, hidden)}
        </div>
      );
    }
    if (name === 'caught') {
      const { shown, hidden } = visibleEntries(context.candidates, open);
      const every = context.digest_every_hours;
      return (
        <div key={name} className="sctx-s">
          {head}
          {shown.map((candidate) => (
            <div key={candidate.key} className="sctx-row">
              <span className="sctx-text">{candidate.statement}</span>
              <CandidatePill candidate={candidate} local={scores.get(candidate.key)} locale={locale} />
            </div>
          ))}
          {more(name, hidden)}
          <p className="muted sctx-note">
            {context.candidates.length > 0 && allDecided(context.candidates) ? (
              t('sessionCtx.allDecided')
            ) : context.candidates.length > 0 ? (
              <>
                {t('sessionCtx.nothingWithoutYou')}{' '}
                <Button variant="link" onClick={onOpenInbox}>
                  {t('sessionCtx.decideInInbox')}
                </Button>
              </>
            ) : waiting > 0 ? (
              <>
                {t('sessionCtx.factsWaiting', { count: waiting })}{' '}
                <Button variant="link" onClick={onOpenInbox}>
                  {t('sessionCtx.decideInInbox')}
                </Button>
              </>
            ) : context.curation_on ? (
              every ? (
                t('sessionCtx.digestEvery', { hours: every })
              ) : (
                t('sessionCtx.digestAt', { hour: twoDigits(context.digest_hour ?? 18) })
              )
            ) : (
              t('sessionCtx.curationOff')
            )}
          </p>
        </div>
      );
    }
    const rows = taskRows(context.tasks, added);
    return (
      <div key={name} className="sctx-s">
        {head}
        {rows.length === 0 || !context.tasks_file ? (
          <p className="muted">{context.tasks_file ? t('sessionCtx.tasksNone') : t('sessionCtx.noTasksFile')}</p>
        ) : (
          rows.map((row) => (
            <div key={row.text} className="sctx-row">
              <span className="sctx-text">{row.text}</span>
              {row.receipt ? (
                <>
                  <Pill tone="ok">{t('sessionCtx.added')}</Pill>
                  <Button variant="link" disabled={busy} onClick={() => void undo(row.text)}>
                    {t('common.undo')}
                  </Button>
                </>
              ) : (
                <Button
                  className="sctx-add"
                  disabled={busy}
                  title={t('sessionCtx.toTasksTitle')}
                  onClick={() => void add(row.text)}
                >
                  {t('sessionCtx.toTasks')}
                </Button>
              )}
            </div>
          ))
        )}
        {context.tasks_file && rows.some((row) => !row.receipt) ? (
          <p className="muted">{t('sessionCtx.taskEffect')}</p>
        ) : null}
        {actionError ? <p className="ib-err">{actionError}</p> : null}
      </div>
    );
  };

  return (
    <aside className="sctx" aria-label={t('sessionCtx.title')}>
      <div className="sctx-h">
        <div className="eyebrow">{t('sessionCtx.title')}</div>
        <h3>{t('sessionCtx.heading')}</h3>
        {context && !context.located ? <p className="muted">{t('sessionCtx.afterFirst')}</p> : null}
        {context?.catching_up ? <p className="muted">{t('sessionCtx.catchingUp')}</p> : null}
        {readError !== null ? <p className="ib-err">{t('sessionCtx.readFailed', { message: readError })}</p> : null}
      </div>
      {sectionsFor(kind).map(section)}
    </aside>
  );
}

function CandidatePill({
  candidate,
  local,
  locale,
}: {
  candidate: FactCandidate;
  local: number | null | undefined;
  locale: Locale;
}) {
  const { t } = useI18n();
  const pill = candidatePill(candidate, local);
  if (pill.kind === 'shared') return <Pill tone="ok">{t('sessionCtx.shared')}</Pill>;
  if (pill.kind === 'keep') return <Pill>{t('sessionCtx.keep')}</Pill>;
  if (pill.kind === 'unchecked') return <Pill>{t('sessionCtx.unchecked')}</Pill>;
  const score = formatScore(pill.score, locale);
  if (pill.kind === 'weak') return <Pill title={t('sessionCtx.weakTitle', { score })}>{t('sessionCtx.weak')}</Pill>;
  return (
    <span className={pill.ok ? 'pill pill-ok mono' : 'pill mono'} title={t('sessionCtx.supportedTitle', { score })}>
      {score}
    </span>
  );
}
