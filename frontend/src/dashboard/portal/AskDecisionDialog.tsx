// The dialog that asks one person of a project for a decision, and what it
// shows once the request is sent (with its withdrawal).

import { useEffect, useRef, useState } from 'react';

import { actOnDecisionRequest, createDecisionRequest, projectLead, projectReport } from '../../shared/api';
import { Button, Dialog, Select, TextArea, TextField } from '../../shared/controls';
import { collator as keptCollator, currentLocale, useI18n } from '../../shared/core';
import { useRowAction } from '../../shared/useRowAction';
import { loadDecisions, refreshDecisionsToMe } from './decision_cache';
import {
  type DecisionRequest,
  decisionFailureText,
  headline,
  keepsClientRequestId,
  newActionId,
  normaliseAmount,
  portalErrorCode,
  portalErrorDetail,
} from './portal';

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
  const collator = keptCollator(currentLocale);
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
  const { busy, error, setError, run } = useRowAction(decisionFailureText);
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
    // A send that the portal may have taken although its answer got lost
    // ("unknown") is looked for among the user's recent requests; found,
    // it stands as sent.
    const lost: { found?: DecisionRequest } = {};
    await run(async () => {
      try {
        accept((await createDecisionRequest(body)) as DecisionRequest);
        void refreshDecisionsToMe();
      } catch (failure) {
        const code = portalErrorCode(failure);
        if (!keepsClientRequestId(code)) clientId.current = newActionId();
        if (code === 'unknown') {
          const recent = await loadDecisions('from_me', null, 'recent', true).catch(() => [] as DecisionRequest[]);
          lost.found = recent.find(
            (r) =>
              r.status === 'open' &&
              r.project?.id === cloudId &&
              r.addressee?.userId === person.userId &&
              r.title.trim() === subject,
          );
        }
        throw failure;
      }
    });
    if (lost.found) accept(lost.found);
  };

  const withdraw = async () => {
    if (!sent) return;
    await run(async () => {
      try {
        await actOnDecisionRequest(sent.id, {
          action: 'withdraw',
          expectedRevision: sent.revision,
          actionId: newActionId(),
        });
        void refreshDecisionsToMe();
        onClose();
      } catch (failure) {
        const detail = portalErrorDetail(failure)?.request;
        if (portalErrorCode(failure) === 'stale_revision' && detail && typeof detail === 'object') {
          setSent(detail as DecisionRequest);
        }
        throw failure;
      }
    });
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
