// A project's decision requests, newest first, each with its state and, while
// it is open and the user may, its withdrawal.

import { useCallback, useEffect, useState } from 'react';

import { actOnDecisionRequest } from '../../shared/api';
import { Button, LoadFailed } from '../../shared/controls';
import { isErrorCode } from '../../shared/ipc';
import { useI18n } from '../../shared/core';
import { usePortalRefresh } from '../shell/refresh';
import { decisionStateLabel } from './DecisionRow';
import { loadDecisions, refreshDecisionsToMe } from './decision_cache';
import {
  type DecisionRequest,
  decisionErrorText,
  headline,
  newActionId,
  portalErrorCode,
  portalErrorDetail,
  zoneStamp,
} from './portal';

export function DecisionFeed({ cloudId, refreshToken }: { cloudId: number; refreshToken: number }) {
  const { t } = useI18n();
  const [list, setList] = useState<DecisionRequest[]>([]);
  const [error, setError] = useState<string | null>(null);
  // A failed read says so where the requests would be, never as none; a
  // portal without decision requests (its route missing) has none.
  const [failure, setFailure] = useState<unknown>(null);
  const read = useCallback(
    (force = false) => {
      loadDecisions('project', cloudId, 'recent', force).then(
        (found) => {
          setList(found);
          setFailure(null);
        },
        (reason: unknown) => {
          setList([]);
          setFailure(isErrorCode(reason, 'RouteMissing') ? null : (reason ?? 'error'));
        },
      );
    },
    [cloudId],
  );
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(() => read(), [read, portalToken]);
  if (failure !== null)
    return (
      <div className="dr-feed">
        <h4>{t('decision.projectHead')}</h4>
        <LoadFailed inline title={t('decision.feedFailed')} error={failure} onRetry={() => read(true)} />
      </div>
    );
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
              state: decisionStateLabel(request.status, t),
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
