// The one-time notice that the judgement service now runs, on the Today view
// and in the background-analysis card.

import { useEffect, useState } from 'react';

import { type KwelStatus, dismissKwelNotice, markKwelNoticeShown, setBackgroundAnalysis } from '../../shared/api/kwel';
import { useI18n } from '../../shared/core';
import { Button } from '../../shared/controls';
import { useRowAction } from '../../shared/useRowAction';

// The one-time notice that the judgement service now runs, with the way
// back to the user's own agent. It marks itself as shown once the page is
// visible.
export function KwelNotice({
  status,
  onChanged,
  compact = false,
}: {
  status: KwelStatus | null;
  onChanged: () => void;
  compact?: boolean;
}) {
  const { t } = useI18n();
  const [choice, setChoice] = useState<'off' | 'seen' | null>(null);
  const { busy, error, run } = useRowAction(() => t('analysis.noticeOffFailed'));
  const marking = !!status?.notice && !status.noticeShown;
  useEffect(() => {
    if (!marking) return undefined;
    let done = false;
    const mark = () => {
      if (done || document.visibilityState !== 'visible') return;
      markKwelNoticeShown().then(
        (shown) => {
          if (shown && !done) {
            done = true;
            onChanged();
          }
        },
        () => {},
      );
    };
    mark();
    document.addEventListener('visibilitychange', mark);
    window.addEventListener('focus', mark);
    return () => {
      done = true;
      document.removeEventListener('visibilitychange', mark);
      window.removeEventListener('focus', mark);
    };
  }, [marking, onChanged]);

  const Tag = compact ? 'span' : 'p';
  const className = compact ? 'kwel-notice kwel-notice-rail' : 'today-since kwel-notice';
  if (choice === 'off') return <Tag className={className}>{t('analysis.noticeOff')}</Tag>;
  if (!status?.notice || choice !== null) return null;
  const turnOff = async () => {
    await run(async () => {
      await setBackgroundAnalysis('agent');
      await dismissKwelNotice().catch(() => null);
      setChoice('off');
    });
  };
  return (
    <Tag className={className}>
      {t('analysis.notice')} ·{' '}
      <Button variant="link" disabled={busy} onClick={() => void turnOff()}>
        {t('analysis.turnOff')}
      </Button>{' '}
      ·{' '}
      <Button
        variant="link"

        disabled={busy}
        onClick={() => {
          setChoice('seen');
          void dismissKwelNotice().catch(() => null);
        }}
      >
        {t('analysis.understood')}
      </Button>
      {error ? ` ${error}` : ''}
    </Tag>
  );
}
