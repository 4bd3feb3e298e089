// What a list or a view shows when it has nothing: an icon, one line that
// says so, an optional explanation and an optional action.

import type { ReactNode } from 'react';

import { cx } from './cx';
import { Icon, type LucideIcon } from './Icon';

export interface EmptyStateProps {
  icon?: LucideIcon;
  title: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
  className?: string;
}

export function EmptyState({ icon, title, children, action, className }: EmptyStateProps) {
  return (
    <div className={cx('empty-state', className)}>
      {icon ? <Icon icon={icon} size="lg" className="empty-state-icon" /> : null}
      <p className="empty-state-title">{title}</p>
      {children ? <div className="empty-state-body">{children}</div> : null}
      {action ? <div className="empty-state-action">{action}</div> : null}
    </div>
  );
}
