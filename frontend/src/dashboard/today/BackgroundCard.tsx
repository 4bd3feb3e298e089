// The choice of who analyses in the background: the judgement service, the
// user's own agent, or nobody.

import { useCallback, useEffect, useState } from 'react';

import { type BackgroundOverview, backgroundOverview, getIdentity } from '../../shared/api';
import { type KwelStatus, kwelStatus, setBackgroundAnalysis } from '../../shared/api/kwel';
import { Radio } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { useEvents } from '../shell/events';
import { type Plan, accountLabel, accountTooltip, planLimitText, reasonNote, usageText } from './background';
import { KwelNotice } from './KwelNotice';
import { useRowAction } from '../../shared/useRowAction';

const MODES = ['kwel', 'agent', 'off'] as const;

export function BackgroundAnalysisCard() {
  const { t } = useI18n();
  const [status, setStatus] = useState<KwelStatus | null>(null);
  const [plan, setPlan] = useState<Plan>('anon');
  const { busy, error, run } = useRowAction('analysis.failed');
  const refresh = useCallback(() => {
    kwelStatus().then(setStatus, () => setStatus(null));
  }, []);
  useEffect(() => {
    refresh();
    getIdentity().then(
      (id) => setPlan(!id ? 'anon' : id.teams?.length ? 'org' : 'free'),
      () => setPlan('anon'),
    );
  }, [refresh]);
  useEvents(['background-changed'], refresh);
  if (!status) return null;

  const choose = async (mode: (typeof MODES)[number]) => {
    if (mode === status.mode) return;
    await run(() => setBackgroundAnalysis(mode));
    refresh();
  };
  const usage = usageText(status);
  const note = reasonNote(status);
  return (
    <section className="card bg-card">
      <h3 id="bg-title">{t('analysis.title')}</h3>
      <p className="muted small">{t('analysis.text')}</p>
      <div role="radiogroup" aria-labelledby="bg-title">
        {MODES.map((mode) => (
          <Radio
            key={mode}
            wrapClassName="bg-option"
            name="background-analysis"
            checked={status.mode === mode}
            disabled={busy || (mode === 'kwel' && status.reason === 'kwel_disabled' && status.mode !== 'kwel')}
            onChange={() => void choose(mode)}
            label={<b>{t(`analysis.${mode}`)}</b>}
            hint={
              <>
                {t(`analysis.${mode}Hint`)}
                {mode === 'kwel' ? (
                  <>
                    {' '}
                    {planLimitText(plan)}
                    {usage ? (
                      <>
                        {' '}
                        · <code>{usage}</code>
                      </>
                    ) : null}
                    .
                  </>
                ) : null}
                {mode === 'kwel' && note ? <span className="bg-note small">{note}</span> : null}
              </>
            }
          />
        ))}
      </div>
      {error ? <div className="lead-err">{error}</div> : null}
    </section>
  );
}

// The account line's note of who analyses in the background, with the
// judgement service's notice in its compact form.
export function BackgroundLine() {
  const [overview, setOverview] = useState<BackgroundOverview | null>(null);
  const [status, setStatus] = useState<KwelStatus | null>(null);
  const read = useCallback(() => {
    backgroundOverview().then(setOverview, () => {});
    kwelStatus().then(setStatus, () => setStatus(null));
  }, []);
  useEffect(read, [read]);
  useEvents(['background-changed'], read);
  return (
    <div className="acct-bg small muted" title={accountTooltip(overview, status)}>
      {accountLabel(overview, status)}
      <KwelNotice status={status} onChanged={read} compact />
    </div>
  );
}
