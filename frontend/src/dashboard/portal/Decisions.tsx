// Decision requests: the list cache, one request row with its actions and
// the section of requests waiting for the user's decision.

import { useCallback, useEffect, useState } from 'react';

import { type DecisionBox, actOnDecisionRequest, decisionRequests } from '../../shared/api';
import { useI18n } from '../../shared/core';
import { type DecisionRequest, canUndoNow, decisionErrorText, headline, newActionId, portalErrorCode,
         portalErrorDetail, shortDate } from './portal';

export const DECISIONS_TO_ME_EVENT = 'mvl-decisions-to-me';
const FRESH_MS = 60_000;

const cache = new Map<string, { at: number; list: Promise<DecisionRequest[]> }>();
let cacheScope: string | null = null;

// The identity and team the lists were loaded for; a change empties them.
export function setDecisionScope(scope: string | null): void {
  if (scope !== cacheScope) cache.clear();
  cacheScope = scope;
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => { if (!document.hidden) cache.clear(); });
}

export function loadDecisions(which: DecisionBox, projectId: number | null, status: 'open' | 'recent' | null,
                              force = false): Promise<DecisionRequest[]> {
  const key = `${which}:${projectId ?? ''}:${status ?? ''}`;
  const hit = cache.get(key);
  if (!force && hit && Date.now() - hit.at < FRESH_MS) return hit.list;
  const list = decisionRequests(which, { projectId, status, limit: null })
    .then((answer) => (Array.isArray(answer?.requests) ? answer.requests as DecisionRequest[] : []));
  cache.set(key, { at: Date.now(), list });
  list.catch(() => { if (cache.get(key)?.list === list) cache.delete(key); });
  return list;
}

// Reloads the open requests to the user and tells every view.
export function refreshDecisionsToMe(): Promise<void> {
  cache.clear();
  return loadDecisions('to_me', null, 'open', true).then(() => {}, () => {})
    .finally(() => window.dispatchEvent(new Event(DECISIONS_TO_ME_EVENT)));
}

export function useWindowEvent(name: string, handler: () => void): void {
  useEffect(() => {
    window.addEventListener(name, handler);
    return () => window.removeEventListener(name, handler);
  }, [name, handler]);
}

// The number of open requests addressed to the user.
export function useDecisionsToMeCount(refreshToken: number): number {
  const [count, setCount] = useState(0);
  const read = useCallback(() => {
    loadDecisions('to_me', null, 'open').then(
      (list) => setCount(list.filter((request) => request.status === 'open').length), () => setCount(0));
  }, []);
  useEffect(read, [read, refreshToken]);
  useWindowEvent(DECISIONS_TO_ME_EVENT, read);
  return count;
}

const STATE_PILL: Record<string, string> = { accepted: 'pill pill-ok' };

export function DecisionRow({ request: initial, onChanged }: { request: DecisionRequest; onChanged?: () => void }) {
  const { t } = useI18n();
  const [request, setRequest] = useState(initial);
  const [answering, setAnswering] = useState(false);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setRequest(initial), [initial]);

  const act = async (action: 'accept' | 'answer' | 'undo', answer?: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const body: Record<string, unknown> = { action, expectedRevision: request.revision, actionId: newActionId() };
    if (answer !== undefined && answer.trim() !== '') body.text = answer.trim();
    try {
      const next = await actOnDecisionRequest(request.id, body) as DecisionRequest;
      setRequest(next);
      setAnswering(false);
      setText('');
      void refreshDecisionsToMe();
      onChanged?.();
    } catch (failure) {
      const code = portalErrorCode(failure);
      setError(decisionErrorText(code));
      const detail = portalErrorDetail(failure)?.request;
      if (code === 'stale_revision' && detail && typeof detail === 'object') setRequest(detail as DecisionRequest);
      if (['stale_revision', 'invalid_transition', 'unknown'].includes(code)) {
        void refreshDecisionsToMe();
        onChanged?.();
      }
    } finally {
      setBusy(false);
    }
  };

  const requester = request.requester?.name ?? '';
  const project = request.project?.name ?? '';
  const line = [project, requester, request.context ?? ''].filter((part) => part !== '').join(' · ');
  const open = request.status === 'open';
  return (
    <div className="dr-row" id={`dr-${request.id}`}>
      <div className="dr-text">
        <b>{headline(request)}</b>
        <div className="muted small">
          {line}{line ? ' · ' : ''}{t('decision.sentOn', { day: shortDate(request.createdAt) })}
        </div>
        {!open && request.answer ? (
          <div className="small">{t('decision.yourAnswer', { answer: t('common.quote', { text: request.answer }) })}</div>
        ) : null}
      </div>
      {open && !answering ? (
        <div className="dr-actions">
          {request.can?.accept ? (
            <button type="button" className="btn-primary" disabled={busy} onClick={() => void act('accept')}>
              {t('decision.accept')}
            </button>
          ) : null}
          {request.can?.answer ? (
            <button type="button" className="btn" disabled={busy} onClick={() => setAnswering(true)}>
              {t('decision.answer')}
            </button>
          ) : null}
          <span className="muted small">{t('decision.answerEffect', { name: requester, project })}</span>
        </div>
      ) : null}
      {open && answering ? (
        <div className="dr-answer">
          <textarea rows={2} maxLength={600} value={text} placeholder={t('decision.answerPlaceholder')}
                    onChange={(event) => setText(event.target.value)} />
          <div className="dr-actions">
            <button type="button" className="btn-primary" disabled={busy || text.trim() === ''}
                    onClick={() => void act('answer', text)}>
              {t('decision.sendAnswer')}
            </button>
            <button type="button" className="link" onClick={() => { setAnswering(false); setText(''); }}>
              {t('common.cancel')}
            </button>
            <span className="muted small">{t('decision.answerEffect', { name: requester, project })}</span>
          </div>
        </div>
      ) : null}
      {!open ? (
        <div className="dr-actions">
          <span className={STATE_PILL[request.status] ?? 'pill'}>{stateLabel(request.status, t)}</span>
          {canUndoNow(request) ? (
            <>
              <button type="button" className="btn" disabled={busy} onClick={() => void act('undo')}>
                {t('common.undo')}
              </button>
              <span className="muted small">{t('decision.undoEffect', { name: requester })}</span>
            </>
          ) : null}
        </div>
      ) : null}
      {error ? <div className="lead-err">{error}</div> : null}
    </div>
  );
}

function stateLabel(status: string, t: (key: string) => string): string {
  return ['open', 'accepted', 'answered', 'withdrawn'].includes(status) ? t(`decision.state.${status}`) : status;
}

// The requests waiting for the user's decision: open ones and those that
// can still be undone; nothing at all when there are none.
export function DecisionsWaiting({ refreshToken, hint }: { refreshToken: number; hint?: string }) {
  const { t } = useI18n();
  const [list, setList] = useState<DecisionRequest[]>([]);
  const read = useCallback(() => {
    loadDecisions('to_me', null, 'recent').then(setList, () => setList([]));
  }, []);
  useEffect(read, [read, refreshToken]);
  useWindowEvent(DECISIONS_TO_ME_EVENT, read);
  const shown = list.filter((request) => request.status === 'open' || canUndoNow(request));
  if (shown.length === 0) return null;
  return (
    <section className="ib-sec" id="ib-decisions">
      <div className="ib-sec-head">
        <h3>{t('decision.waitingHead')}</h3>
        <span className="muted small">{t('decision.hintPrefix', { hint: hint ?? t('decision.hint') })}</span>
      </div>
      <div className="card">
        {shown.map((request) => <DecisionRow key={request.id} request={request} />)}
      </div>
    </section>
  );
}
