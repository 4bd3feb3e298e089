// Decision requests: the list cache, one request row with its actions, the
// section of requests waiting for the user's decision, the items Today
// shows, the ask-for-a-decision dialog and a project's request feed.

import { useCallback, useEffect, useRef, useState } from 'react';

import {
  type DecisionBox,
  actOnDecisionRequest,
  createDecisionRequest,
  decisionRequests,
  projectLead,
  projectReport,
} from '../../shared/api';
import { Button, Dialog, Pill, Select, TextArea, TextField } from '../../shared/controls';
import { currentLocale, translate, useI18n } from '../../shared/core';
import { useWindowEvent } from '../shell/events';
import { usePortalRefresh } from '../shell/refresh';
import {
  type DecisionRequest,
  canUndoNow,
  dayOffset,
  decisionErrorText,
  formatAmount,
  headline,
  keepsClientRequestId,
  newActionId,
  normaliseAmount,
  portalErrorCode,
  portalErrorDetail,
  shortDate,
  zoneDate,
  zoneStamp,
} from './portal';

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
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) cache.clear();
  });
}

export function loadDecisions(
  which: DecisionBox,
  projectId: number | null,
  status: 'open' | 'recent' | null,
  force = false,
): Promise<DecisionRequest[]> {
  const key = `${which}:${projectId ?? ''}:${status ?? ''}`;
  const hit = cache.get(key);
  if (!force && hit && Date.now() - hit.at < FRESH_MS) return hit.list;
  const list = decisionRequests(which, { projectId, status, limit: null }).then((answer) =>
    Array.isArray(answer?.requests) ? (answer.requests as DecisionRequest[]) : [],
  );
  cache.set(key, { at: Date.now(), list });
  list.catch(() => {
    if (cache.get(key)?.list === list) cache.delete(key);
  });
  return list;
}

// Reloads the open requests to the user and tells every view.
export function refreshDecisionsToMe(): Promise<void> {
  cache.clear();
  return loadDecisions('to_me', null, 'open', true)
    .then(
      () => {},
      () => {},
    )
    .finally(() => window.dispatchEvent(new Event(DECISIONS_TO_ME_EVENT)));
}

// The number of open requests addressed to the user.
export function useDecisionsToMeCount(refreshToken: number): number {
  const [count, setCount] = useState(0);
  const read = useCallback(() => {
    loadDecisions('to_me', null, 'open').then(
      (list) => setCount(list.filter((request) => request.status === 'open').length),
      () => setCount(0),
    );
  }, []);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(read, [read, portalToken]);
  useWindowEvent(DECISIONS_TO_ME_EVENT, read);
  return count;
}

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
      const next = (await actOnDecisionRequest(request.id, body)) as DecisionRequest;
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
          <Pill tone={request.status === 'accepted' ? 'ok' : 'neutral'}>{stateLabel(request.status, t)}</Pill>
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
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(read, [read, portalToken]);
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

// ---------------------------------------------------------------- Today items

interface FolderRef {
  cloud_id?: number | null;
  path: string;
  isProject?: boolean;
}

export interface DecisionTodayItems<T> {
  toMe: T[];
  waiting: T[];
  answered: T[];
}

function localProject(request: DecisionRequest, folders: readonly FolderRef[]): string {
  const folder = folders.find(
    (f) => f.cloud_id !== undefined && f.cloud_id !== null && f.cloud_id === request.project?.id,
  );
  return folder ? `${folder.path.replace(/\/+$/, '')}/_project.md` : '';
}

// The requests as Today items: those the user waits on, those answered
// since `startMs`, and those addressed to the user.
export function decisionTodayItems(
  fromMe: DecisionRequest[],
  toMe: DecisionRequest[],
  startMs: number,
  folders: readonly FolderRef[],
  now: number = Date.now(),
) {
  const amount = (r: DecisionRequest) =>
    r.amount ? translate('decision.amountSuffix', { amount: formatAmount(r.amount, r.currency) }) : '';
  const base = (r: DecisionRequest) => {
    const path = localProject(r, folders);
    return {
      project: r.project?.name ?? '',
      project_path: path,
      target_path: path,
      overdue: false as const,
      target_kind: path ? 'project' : 'inbox',
    };
  };
  const waiting = fromMe
    .filter((r) => r.status === 'open')
    .map((r) => ({
      ...base(r),
      key: `decision:${r.id}`,
      kind: 'review',
      title: translate('decision.waitingTitle', { who: r.addressee?.name ?? '', title: r.title, amount: amount(r) }),
      date: zoneDate(r.createdAt),
      day_offset: dayOffset(r.createdAt, now),
      meta: null,
    }));
  const answered = fromMe
    .filter(
      (r) =>
        (r.status === 'accepted' || r.status === 'answered') && r.answeredAt && Date.parse(r.answeredAt) >= startMs,
    )
    .map((r) => ({
      ...base(r),
      key: `decision-answer:${r.id}:${r.revision}`,
      kind: 'comment',
      title: translate('decision.answeredTitle', {
        who: r.addressee?.name ?? '',
        status: translate(`decision.state.${r.status}`),
        title: r.title,
      }),
      ts: Math.floor(Date.parse(r.answeredAt ?? '') / 1000),
      meta: r.answer
        ? translate('common.quote', { text: r.answer })
        : translate('decision.requestFrom', { day: shortDate(r.createdAt) }),
    }));
  const mine = toMe
    .filter((r) => r.status === 'open')
    .map((r) => {
      const name = r.requester?.name ?? '';
      return {
        key: `decision-to-me:${r.id}`,
        kind: 'review',
        title: headline(r),
        project: r.project?.name ?? '',
        project_path: '',
        target_path: '',
        target_kind: 'inbox',
        overdue: false as const,
        date: zoneDate(r.createdAt),
        day_offset: dayOffset(r.createdAt, now),
        meta: translate('decision.toMeMeta', { name }),
        meta_msg: { key: 'decision.toMeMeta', args: { name } },
      };
    });
  return { toMe: mine, waiting, answered };
}

export function useDecisionTodayItems(refreshToken: number, startMs: number, folders: readonly FolderRef[]) {
  type Items = ReturnType<typeof decisionTodayItems>;
  const [items, setItems] = useState<Items>({ toMe: [], waiting: [], answered: [] });
  const read = useCallback(() => {
    const toMe = loadDecisions('to_me', null, 'open').catch(() => [] as DecisionRequest[]);
    loadDecisions('from_me', null, 'recent').then(
      async (fromMe) => setItems(decisionTodayItems(fromMe, await toMe, startMs, folders)),
      () => setItems({ toMe: [], waiting: [], answered: [] }),
    );
  }, [startMs, folders]);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(read, [read, portalToken]);
  useWindowEvent(DECISIONS_TO_ME_EVENT, read);
  return items;
}

// ---------------------------------------------------------------- ask dialog

interface Person {
  userId: number;
  name: string;
}

function people(lead: unknown, report: unknown, me: number | null): Person[] {
  const list: Person[] = [];
  const add = (p: unknown) => {
    const person = p as { userId?: unknown; name?: unknown } | null;
    if (typeof person?.userId !== 'number' || person.userId === me) return;
    if (list.some((x) => x.userId === person.userId)) return;
    list.push({ userId: person.userId, name: typeof person.name === 'string' ? person.name : String(person.userId) });
  };
  const candidates = (lead as { candidates?: unknown })?.candidates;
  if (Array.isArray(candidates)) candidates.forEach(add);
  const recipients = (report as { recipients?: unknown })?.recipients;
  if (Array.isArray(recipients)) recipients.forEach((r) => add((r as { recipient?: unknown })?.recipient));
  const collator = new Intl.Collator(currentLocale);
  return list.sort((a, b) => collator.compare(a.name, b.name));
}

export interface AskDecisionProps {
  cloudId: number;
  project: string;
  me: number | null;
  onClose: () => void;
  onSent?: (request: DecisionRequest) => void;
}

// Asks one person of the project for a decision. A send whose answer got
// lost is repeated with the same client request id, so the portal never
// creates two requests for it.
export function AskDecisionDialog({ cloudId, project, me, onClose, onSent }: AskDecisionProps) {
  const { t } = useI18n();
  const [list, setList] = useState<Person[] | null>(null);
  const [to, setTo] = useState<number | null>(null);
  const [title, setTitle] = useState('');
  const [context, setContext] = useState('');
  const [amount, setAmount] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState<DecisionRequest | null>(null);
  const clientId = useRef(newActionId());

  useEffect(() => {
    let live = true;
    void Promise.all([projectLead(cloudId).catch(() => null), projectReport(cloudId).catch(() => null)]).then(
      ([lead, report]) => {
        if (live) setList(people(lead, report, me));
      },
    );
    return () => {
      live = false;
    };
  }, [cloudId, me]);

  const person = list?.find((p) => p.userId === to) ?? null;
  const accept = (request: DecisionRequest) => {
    setSent(request);
    setError(null);
    onSent?.(request);
  };

  const send = async () => {
    if (busy) return;
    const subject = title.trim();
    const why = context.trim();
    const normal = normaliseAmount(amount);
    if (!person) return setError(t('decision.form.pickAddressee'));
    if (subject === '') return setError(t('decision.form.noTitle'));
    if ([...subject].length > 140) return setError(t('decision.form.titleMax', { max: 140 }));
    if ([...why].length > 600) return setError(t('decision.form.contextMax', { max: 600 }));
    if (normal === 'invalid') return setError(t('decision.form.amountInvalid'));
    const body: Record<string, unknown> = {
      clientRequestId: clientId.current,
      projectId: cloudId,
      addresseeId: person.userId,
      title: subject,
    };
    if (why !== '') body.context = why;
    if (normal !== null) body.amount = normal;
    setBusy(true);
    setError(null);
    try {
      accept((await createDecisionRequest(body)) as DecisionRequest);
      void refreshDecisionsToMe();
    } catch (failure) {
      const code = portalErrorCode(failure);
      setError(decisionErrorText(code));
      if (!keepsClientRequestId(code)) clientId.current = newActionId();
      if (code === 'unknown') {
        const recent = await loadDecisions('from_me', null, 'recent', true).catch(() => [] as DecisionRequest[]);
        const found = recent.find(
          (r) =>
            r.status === 'open' &&
            r.project?.id === cloudId &&
            r.addressee?.userId === person.userId &&
            r.title.trim() === subject,
        );
        if (found) accept(found);
      }
    } finally {
      setBusy(false);
    }
  };

  const withdraw = async () => {
    if (!sent || busy) return;
    setBusy(true);
    setError(null);
    try {
      await actOnDecisionRequest(sent.id, {
        action: 'withdraw',
        expectedRevision: sent.revision,
        actionId: newActionId(),
      });
      void refreshDecisionsToMe();
      onClose();
    } catch (failure) {
      const code = portalErrorCode(failure);
      setError(decisionErrorText(code));
      const detail = portalErrorDetail(failure)?.request;
      if (code === 'stale_revision' && detail && typeof detail === 'object') setSent(detail as DecisionRequest);
    } finally {
      setBusy(false);
    }
  };

  const addressee = sent?.addressee?.name ?? person?.name ?? '';
  if (sent) {
    return (
      <Dialog
        title={t('decision.sentTitle')}
        onClose={onClose}
        className="dr-dialog"
        actions={
          <>
            <Button busy={busy} onClick={() => void withdraw()}>
              {t('decision.withdraw')}
            </Button>
            <Button variant="primary" onClick={onClose}>
              {t('common.close')}
            </Button>
          </>
        }
      >
        <p>
          <b>{headline(sent)}</b> · {sent.project?.name ?? project}
        </p>
        <p className="muted">{t('decision.askEffect', { name: addressee })}</p>
        <p className="muted small">
          {t('decision.withdrawLine', { effect: t('decision.withdrawEffect', { name: addressee }) })}
        </p>
        {error ? (
          <div className="lead-err" role="alert">
            {error}
          </div>
        ) : null}
      </Dialog>
    );
  }
  return (
    <Dialog
      title={t('decision.askTitle', { project })}
      onClose={onClose}
      className="dr-dialog"
      actions={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            id="dr-send"
            disabled={busy || !person || title.trim() === ''}
            onClick={() => void send()}
          >
            {t('decision.send')}
          </Button>
        </>
      }
    >
      <p className="muted small">{t('decision.askHint')}</p>
      <Select
        id="dr-to"
        label={t('decision.who')}
        value={to ?? ''}
        disabled={list === null || busy}
        onChange={(event) => setTo(event.target.value === '' ? null : Number(event.target.value))}
      >
        <option value="">
          {list === null
            ? t('decision.loadingPeople')
            : list.length > 0
              ? t('decision.pickPerson')
              : t('decision.nobody')}
        </option>
        {(list ?? []).map((p) => (
          <option key={p.userId} value={p.userId}>
            {p.name}
          </option>
        ))}
      </Select>
      <TextField
        id="dr-title"
        label={t('decision.what')}
        maxLength={140}
        value={title}
        placeholder={t('decision.whatPlaceholder')}
        onChange={(event) => setTitle(event.target.value)}
      />
      <TextArea
        id="dr-ctx"
        label={t('decision.context')}
        rows={3}
        maxLength={600}
        value={context}
        placeholder={t('decision.contextPlaceholder')}
        onChange={(event) => setContext(event.target.value)}
      />
      <TextField
        id="dr-amount"
        label={t('decision.amount')}
        value={amount}
        placeholder={t('decision.amountPlaceholder')}
        onChange={(event) => setAmount(event.target.value)}
      />
      <p className="muted small">{person ? t('decision.askEffect', { name: person.name }) : t('decision.askPick')}</p>
      {error ? (
        <div className="lead-err" role="alert">
          {error}
        </div>
      ) : null}
    </Dialog>
  );
}

// ---------------------------------------------------------------- project feed

export function DecisionFeed({ cloudId, refreshToken }: { cloudId: number; refreshToken: number }) {
  const { t } = useI18n();
  const [list, setList] = useState<DecisionRequest[]>([]);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(
    (force = false) => {
      loadDecisions('project', cloudId, 'recent', force).then(setList, () => setList([]));
    },
    [cloudId],
  );
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(() => read(), [read, portalToken]);
  if (list.length === 0) return null;
  const withdraw = async (request: DecisionRequest) => {
    setError(null);
    try {
      await actOnDecisionRequest(request.id, {
        action: 'withdraw',
        expectedRevision: request.revision,
        actionId: newActionId(),
      });
      void refreshDecisionsToMe();
      read(true);
    } catch (failure) {
      const code = portalErrorCode(failure);
      setError(decisionErrorText(code));
      const detail = portalErrorDetail(failure)?.request;
      if (code === 'stale_revision' && detail && typeof detail === 'object') {
        setList((all) => all.map((r) => (r.id === request.id ? (detail as DecisionRequest) : r)));
      }
      if (['stale_revision', 'invalid_transition', 'unknown'].includes(code)) read(true);
    }
  };
  return (
    <div className="dr-feed">
      <h4>{t('decision.projectHead')}</h4>
      {list.map((request) => (
        <div key={request.id} className="dr-feed-row" id={`dr-${request.id}`}>
          <span>
            {headline(request)} ·{' '}
            {t('decision.activity', {
              from: request.requester?.name ?? '',
              to: request.addressee?.name ?? '',
              state: stateLabel(request.status, t),
              answer: request.answer ? ` · ${t('common.quote', { text: request.answer })}` : '',
            })}
          </span>
          {request.status === 'open' && request.can?.withdraw ? (
            <>
              {' '}
              ·{' '}
              <Button
                variant="link"

                title={t('decision.withdrawEffect', { name: request.addressee?.name ?? '' })}
                onClick={() => void withdraw(request)}
              >
                {t('decision.withdraw')}
              </Button>
            </>
          ) : null}
          <span className="muted small"> {zoneStamp(request.answeredAt || request.createdAt)}</span>
        </div>
      ))}
      {error ? <div className="lead-err">{error}</div> : null}
    </div>
  );
}
