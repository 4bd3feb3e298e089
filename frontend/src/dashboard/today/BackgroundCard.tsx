// The choice of who analyses in the background: the judgement service, the
// user's own agent, or nobody.

import { useCallback, useEffect, useState } from 'react';

import { type BackgroundOverview, backgroundOverview, getIdentity } from '../../shared/api';
import { type KwelStatus, kwelStatus, setBackgroundAnalysis } from '../../shared/api/kwel';
import { Button, LoadFailed, Radio } from '../../shared/controls';
import { shownError } from '../../shared/ipc';
import { useLoad } from '../../shared/loading';
import { useI18n } from '../../shared/core';
import { useEvents } from '../shell/events';
import { type Plan, accountLabel, accountTooltip, planLimitText, reasonNote, usageText } from './background';
import { KwelNotice } from './KwelNotice';
import { useRowAction } from '../../shared/useRowAction';

const MODES = ['kwel', 'agent', 'off'] as const;

export function BackgroundAnalysisCard() {
  const { t } = useI18n();
  const [changes, setChanges] = useState(0);
  const refresh = useCallback(() => setChanges((n) => n + 1), []);
  const load = useLoad<KwelStatus>(kwelStatus, 'kwel', changes);
  const [plan, setPlan] = useState<Plan>('anon');
  const { busy, error, run } = useRowAction('analysis.failed');
  useEffect(() => {
    getIdentity().then(
      (id) => setPlan(!id ? 'anon' : id.teams?.length ? 'org' : 'free'),
      () => setPlan('anon'),
    );
  }, []);
  useEvents(['background-changed'], refresh);
  if (load.state === 'failed')
    return (
      <section className="card bg-card">
        <h3>{t('analysis.title')}</h3>
        <LoadFailed inline title={t('analysis.loadFailed')} error={load.error} onRetry={load.retry} />
      </section>
    );
  const status = load.value;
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
// A failed read of either says so there instead of a state it cannot know.
export function BackgroundLine() {
  const { t } = useI18n();
  const [changes, setChanges] = useState(0);
  const read = useCallback(() => setChanges((n) => n + 1), []);
  const overviewLoad = useLoad<BackgroundOverview>(backgroundOverview, 'background', changes);
  const statusLoad = useLoad<KwelStatus>(kwelStatus, 'kwel', changes);
  useEvents(['background-changed'], read);
  const failedLoad = overviewLoad.state === 'failed' ? overviewLoad : statusLoad.state === 'failed' ? statusLoad : null;
  // One line with its retry, as small as the line it stands for; the
  // reason is its tooltip.
  if (failedLoad)
    return (
      <div className="acct-bg acct-bg-failed small" role="alert" title={shownError(failedLoad.error)}>
        {t('bg.labelFailed')}{' '}
        <Button
          variant="link"
          onClick={() => {
            if (overviewLoad.state === 'failed') overviewLoad.retry();
            if (statusLoad.state === 'failed') statusLoad.retry();
          }}
        >
          {t('common.retry')}
        </Button>
      </div>
    );
  const overview = overviewLoad.value;
  const status = statusLoad.value;
  return (
    <div className="acct-bg small muted" title={accountTooltip(overview, status)}>
      {accountLabel(overview, status)}
      <KwelNotice status={status} onChanged={read} compact />
    </div>
  );
}
