// What a view shows where its data would be when reading it failed: what
// could not be read (the view's own sentence), the reason as the back end
// gave it, and a button that reads again. A failed read never shows as an
// empty list.

import { RefreshCw, TriangleAlert } from 'lucide-react';

import { useI18n } from '../core';
import { shownError } from '../ipc/commands';
import { Button } from './Button';
import { cx } from './cx';
import { Icon } from './Icon';

export interface LoadFailedProps {
  // "Could not load your tasks." in the view's words.
  title: string;
  error: unknown;
  onRetry: () => void;
  // A compact line for a section of a view instead of a block.
  inline?: boolean;
  className?: string;
}

export function LoadFailed({ title, error, onRetry, inline, className }: LoadFailedProps) {
  const { t } = useI18n();
  const reason = shownError(error).trim();
  return (
    <div className={cx('load-failed', inline && 'load-failed-inline', className)} role="alert">
      <Icon icon={TriangleAlert} size={inline ? 'sm' : 'lg'} className="load-failed-icon" />
      <div className="load-failed-text">
        <p className="load-failed-title">{title}</p>
        {reason ? <p className="load-failed-reason">{reason}</p> : null}
      </div>
      <Button size="sm" icon={RefreshCw} className="load-failed-retry" onClick={onRetry}>
        {t('common.retry')}
      </Button>
    </div>
  );
}
