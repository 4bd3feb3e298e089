// An icon of the program's one icon set (lucide-react) at one of three
// sizes. Decorative unless it has a `label`, which it then announces.

import type { LucideIcon } from 'lucide-react';

import { cx } from './cx';

export type { LucideIcon } from 'lucide-react';

export type IconSize = 'sm' | 'md' | 'lg';

const PIXELS: Record<IconSize, number> = { sm: 14, md: 16, lg: 20 };

export interface IconProps {
  icon: LucideIcon;
  size?: IconSize;
  label?: string;
  className?: string;
}

export function Icon({ icon: Glyph, size = 'md', label, className }: IconProps) {
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true as const };
  return (
    <Glyph
      size={PIXELS[size]}
      strokeWidth={size === 'lg' ? 1.75 : 2}
      className={cx('icon-glyph', className)}
      focusable="false"
      {...a11y}
    />
  );
}
