// Small labels. `Pill`: the state or kind of a thing ("sent", "draft",
// "at risk"), in a tone. `Badge`: a count beside a tab or a list entry.

import type { ReactNode } from 'react';

import { cx } from './cx';
import { Icon, type LucideIcon } from './Icon';

export type PillTone = 'neutral' | 'accent' | 'info' | 'ok' | 'warn' | 'danger';

const TONE_CLASS: Record<PillTone, string | null> = {
  neutral: null,
  accent: 'pill-accent',
  info: 'pill-info',
  ok: 'pill-ok',
  warn: 'pill-warn',
  danger: 'pill-crit',
};

export interface PillProps {
  tone?: PillTone;
  icon?: LucideIcon;
  title?: string;
  className?: string;
  children: ReactNode;
}

export function Pill({ tone = 'neutral', icon, title, className, children }: PillProps) {
  return (
    <span className={cx('pill', TONE_CLASS[tone], className)} title={title}>
      {icon ? <Icon icon={icon} size="sm" /> : null}
      {children}
    </span>
  );
}

export interface BadgeProps {
  count: number;
  // Drawn in the accent (something waits for the user) or quietly.
  tone?: 'accent' | 'neutral';
  // What the count counts, for assistive technology ("3 unread").
  label?: string;
  className?: string;
}

// Nothing for a count of zero.
export function Badge({ count, tone = 'neutral', label, className }: BadgeProps) {
  if (count <= 0) return null;
  return (
    <span
      className={cx('count-badge', tone === 'accent' && 'count-badge-accent', className)}
      aria-label={label}
      title={label}
    >
      {count > 99 ? '99+' : count}
    </span>
  );
}
