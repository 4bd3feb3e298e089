// The program's button. Variants: `primary` for the one main action of a
// card or dialog, `secondary` (the default) for the others, `quiet` for
// actions inside rows and bars, `danger` for what deletes or cannot be
// undone, `link` for an action drawn as a text link (in running text, rows
// and footers), `plain` for a control that its own feature styles draw
// whole (tabs, chips, list rows). A disabled button is drawn greyed out,
// whatever its variant.
// With an `icon` and no children it is an icon button, and `label` is then
// its accessible name and tooltip.

import type { ButtonHTMLAttributes, Ref } from 'react';

import { cx } from './cx';
import { Icon, type LucideIcon } from './Icon';

export type ButtonVariant = 'primary' | 'secondary' | 'quiet' | 'danger' | 'link' | 'plain';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md';
  icon?: LucideIcon;
  // The accessible name of an icon-only button (also its tooltip).
  label?: string;
  // Marks the button as working: disabled, with `aria-busy`.
  busy?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

const VARIANT_CLASS: Record<ButtonVariant, string | null> = {
  primary: 'btn-primary',
  secondary: null,
  quiet: 'btn-quiet',
  danger: 'btn-danger',
  link: 'link',
  plain: null,
};

// The variants drawn without the button frame of `.btn`.
const UNFRAMED: ReadonlySet<ButtonVariant> = new Set(['link', 'plain']);

export function Button({
  variant = 'secondary',
  size = 'md',
  icon,
  label,
  busy = false,
  className,
  children,
  disabled,
  type = 'button',
  title,
  ...rest
}: ButtonProps) {
  const iconOnly = icon !== undefined && (children === undefined || children === null || children === false);
  return (
    <button
      {...rest}
      type={type}
      className={
        UNFRAMED.has(variant)
          ? cx(VARIANT_CLASS[variant], className) || undefined
          : cx('btn', VARIANT_CLASS[variant], size === 'sm' && 'btn-sm', iconOnly && 'btn-icon', className)
      }
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      aria-label={iconOnly ? label : rest['aria-label']}
      title={title ?? (iconOnly ? label : undefined)}
    >
      {icon ? <Icon icon={icon} size={size === 'sm' ? 'sm' : 'md'} /> : null}
      {iconOnly ? null : children}
    </button>
  );
}
