// One decision request as a row with its actions (accept, answer, undo),
// and the section of requests waiting for the user's decision.

import { useCallback, useEffect, useState } from 'react';

import { actOnDecisionRequest } from '../../shared/api';
import { Button, LoadFailed, Pill, TextArea } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { isErrorCode } from '../../shared/ipc';
import { useRowAction } from '../../shared/useRowAction';
import { useWindowEvent } from '../shell/events';
import { usePortalRefresh } from '../shell/refresh';
import { DECISIONS_TO_ME_EVENT, loadDecisions, refreshDecisionsToMe } from './decision_cache';
import {
  type DecisionRequest,
  canUndoNow,
  decisionFailureText,
  headline,
  newActionId,
  portalErrorCode,
  portalErrorDetail,
  shortDate,
} from './portal';

// `lead`: the row's main action is the card's primary one (the first row of
// a list; a list has one primary button).
export function DecisionRow({
  request: initial,
  onChanged,
  lead = true,
}: {
  request: DecisionRequest;
  onChanged?: () => void;
  lead?: boolean;
}) {
  const { t } = useI18n();
  const [request, setRequest] = useState(initial);
  const [answering, setAnswering] = useState(false);
  const [text, setText] = useState('');
  const { busy, error, run } = useRowAction(decisionFailureText);
  useEffect(() => setRequest(initial), [initial]);

  const act = (action: 'accept' | 'answer' | 'undo', answer?: string) =>
    run(async () => {
      const body: Record<string, unknown> = { action, expectedRevision: request.revision, actionId: newActionId() };
      if (answer !== undefined && answer.trim() !== '') body.text = answer.trim();
      try {
        const next = (await actOnDecisionRequest(request.id, body)) as DecisionRequest;
        setRequest(next);
        setAnswering(false);
        setText('');
        void refreshDecisionsToMe();
        onChanged?.();
      } catch (failure) {
        const code = portalErrorCode(failure);
        const detail = portalErrorDetail(failure)?.request;
        if (code === 'stale_revision' && detail && typeof detail === 'object') setRequest(detail as DecisionRequest);
        if (['stale_revision', 'invalid_transition', 'unknown'].includes(code)) {
          void refreshDecisionsToMe();
          onChanged?.();
        }
        throw failure;
      }
    });

  const requester = request.requester?.name ?? '';
  const project = request.project?.name ?? '';
  const line = [project, requester, request.context ?? ''].filter((part) => part !== '').join(' · ');
  const open = request.status === 'open';
  return (
    <div className="dr-row" id={`dr-${request.id}`}>
      <div className="dr-text">
        <b>{headline(request)}</b>
        <div className="muted small">
          {line}
          {line ? ' · ' : ''}
          {t('decision.sentOn', { day: shortDate(request.createdAt) })}
        </div>
        {!open && request.answer ? (
          <div className="small">
            {t('decision.yourAnswer', { answer: t('common.quote', { text: request.answer }) })}
          </div>
        ) : null}
      </div>
      {open && !answering ? (
        <div className="dr-actions">
          {request.can?.accept ? (
            <Button variant={lead ? 'primary' : 'secondary'} disabled={busy} onClick={() => void act('accept')}>
              {t('decision.accept')}
            </Button>
          ) : null}
          {request.can?.answer ? (
            <Button disabled={busy} onClick={() => setAnswering(true)}>
              {t('decision.answer')}
            </Button>
          ) : null}
          <span className="muted small">{t('decision.answerEffect', { name: requester, project })}</span>
        </div>
      ) : null}
      {open && answering ? (
        <div className="dr-answer">
          <TextArea
            rows={2}
            maxLength={600}
            value={text}
            placeholder={t('decision.answerPlaceholder')}
            aria-label={t('decision.answer')}
            onChange={(event) => setText(event.target.value)}
          />
          <div className="dr-actions">
            <Button variant="primary" disabled={busy || text.trim() === ''} onClick={() => void act('answer', text)}>
              {t('decision.sendAnswer')}
            </Button>
            <Button
              variant="link"

              onClick={() => {
                setAnswering(false);
                setText('');
              }}
            >
              {t('common.cancel')}
            </Button>
            <span className="muted small">{t('decision.answerEffect', { name: requester, project })}</span>
          </div>
        </div>
      ) : null}
      {!open ? (
        <div className="dr-actions">
          <Pill tone={request.status === 'accepted' ? 'ok' : 'neutral'}>{decisionStateLabel(request.status, t)}</Pill>
          {canUndoNow(request) ? (
            <>
              <Button disabled={busy} onClick={() => void act('undo')}>
                {t('common.undo')}
              </Button>
              <span className="muted small">{t('decision.undoEffect', { name: requester })}</span>
            </>
          ) : null}
        </div>
      ) : null}
      {error ? <div className="lead-err">{error}</div> : null}
    </div>
  );
}

export function decisionStateLabel(status: string, t: (key: string) => string): string {
  return ['open', 'accepted', 'answered', 'withdrawn'].includes(status) ? t(`decision.state.${status}`) : status;
}

// The requests waiting for the user's decision: open ones and those that
// can still be undone; nothing at all when there are none or the user is
// signed out (nothing is asked then: without a token the portal's calls
// answer "Unauthorized", which is no expired session), and a failed read
// with its retry when the portal did not answer.
export function DecisionsWaiting({
  refreshToken,
  hint,
  signedIn,
}: {
  refreshToken: number;
  hint?: string;
  signedIn: boolean;
}) {
  const { t } = useI18n();
  const [list, setList] = useState<DecisionRequest[]>([]);
  const [failure, setFailure] = useState<unknown>(null);
  const read = useCallback(
    (force = false) => {
      if (!signedIn) {
        setList([]);
        setFailure(null);
        return;
      }
      loadDecisions('to_me', null, 'recent', force).then(
        (found) => {
          setList(found);
          setFailure(null);
        },
        (error: unknown) => {
          setList([]);
          // A portal without decision requests (its route missing) has none.
          const none = isErrorCode(error, 'not_signed_in') || isErrorCode(error, 'RouteMissing');
          setFailure(none ? null : (error ?? 'error'));
        },
      );
    },
    [signedIn],
  );
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(() => read(), [read, portalToken]);
  useWindowEvent(
    DECISIONS_TO_ME_EVENT,
    useCallback(() => read(), [read]),
  );
  const shown = list.filter((request) => request.status === 'open' || canUndoNow(request));
  if (failure !== null) {
    return (
      <section className="ib-sec" id="ib-decisions">
        <LoadFailed inline title={t('decision.waitingFailed')} error={failure} onRetry={() => read(true)} />
      </section>
    );
  }
  if (shown.length === 0) return null;
  return (
    <section className="ib-sec" id="ib-decisions">
      <div className="ib-sec-head">
        <h3>{t('decision.waitingHead')}</h3>
        <span className="muted small">{t('decision.hintPrefix', { hint: hint ?? t('decision.hint') })}</span>
      </div>
      <div className="card">
        {shown.map((request) => (
          <DecisionRow
            key={request.id}
            request={request}
            lead={request.id === shown.find((r) => r.status === 'open')?.id}
          />
        ))}
      </div>
    </section>
  );
}
