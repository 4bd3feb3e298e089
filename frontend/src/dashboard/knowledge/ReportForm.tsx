// The form that reports a paragraph of a knowledge page, or an answer of
// the assistant, as outdated, incorrect or missing something.

import { useId, useState } from 'react';

import { Button, SegmentedSwitch, TextArea } from '../../shared/controls';
import { formatList, useI18n } from '../../shared/core';
import { MAX_REPORT_COMMENT, REPORT_KINDS, type ReportKind, reportEffect } from './rules';

export interface ReportFormProps {
  target: 'paragraph' | 'answer';
  question: string;
  placeholder: string;
  cardIds: readonly string[];
  // Sends the report; answers an error text, or null once it is stored.
  onSend: (kind: ReportKind, comment: string) => Promise<string | null>;
  onCancel: () => void;
}

export function ReportForm({ target, question, placeholder, cardIds, onSend, onCancel }: ReportFormProps) {
  const { t } = useI18n();
  const [kind, setKind] = useState<ReportKind>('outdated');
  const [comment, setComment] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const id = useId();

  const send = async () => {
    setSending(true);
    setError(null);
    const failure = await onSend(kind, comment);
    setSending(false);
    if (failure) setError(failure);
  };
  const effect = formatList(reportEffect(target, cardIds, comment).map((part) => t(part.key, part.args)));
  return (
    <div className="kp-report">
      <h3 className="kp-report-title">{question}</h3>
      <SegmentedSwitch
        size="sm"
        label={t('knowView.reportKind')}
        value={kind}
        onChange={setKind}
        options={REPORT_KINDS.map((value) => ({ value, label: t(`know.report.${value}`) }))}
      />
      <TextArea
        id={id}
        label={t('knowView.details')}
        rows={2}
        maxLength={MAX_REPORT_COMMENT}
        placeholder={placeholder}
        value={comment}
        onChange={(event) => setComment(event.target.value)}
      />
      <p className="kp-report-effect">{t('know.report.effect', { parts: effect })}</p>
      {error ? (
        <p className="kp-report-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="kp-report-actions">
        <Button variant="quiet" onClick={onCancel} disabled={sending}>
          {t('common.cancel')}
        </Button>
        <Button variant={target === 'paragraph' ? 'primary' : 'secondary'} busy={sending} onClick={() => void send()}>
          {sending ? t('knowView.sending') : t('knowView.send')}
        </Button>
      </div>
    </div>
  );
}
