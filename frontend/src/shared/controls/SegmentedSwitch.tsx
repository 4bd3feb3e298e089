// A choice of two to five options drawn side by side, one of them chosen
// (views: chat or terminal, source or preview, project or folder). A radio
// group to assistive technology; one tab stop, the arrow keys choose.

import { useRef, type KeyboardEvent, type ReactNode } from 'react';

import { cx } from './cx';
import { Icon, type LucideIcon } from './Icon';
import { focusableSegment, segmentAfterKey } from './segmented';

export interface SegmentedOption<T extends string> {
  value: T;
  label: ReactNode;
  icon?: LucideIcon;
  title?: string;
  disabled?: boolean;
}

export interface SegmentedSwitchProps<T extends string> {
  options: readonly SegmentedOption<T>[];
  value: T;
  onChange: (value: T) => void;
  // The group's accessible name.
  label: string;
  size?: 'sm' | 'md';
  className?: string;
}

export function SegmentedSwitch<T extends string>({
  options,
  value,
  onChange,
  label,
  size = 'md',
  className,
}: SegmentedSwitchProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const tabStop = focusableSegment(options, value);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = segmentAfterKey(options, value, event.key);
    if (next === null) return;
    event.preventDefault();
    onChange(next);
    const index = options.findIndex((option) => option.value === next);
    group.current?.querySelectorAll<HTMLButtonElement>('[role="radio"]')[index]?.focus();
  };
  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      className={cx('seg', size === 'sm' && 'seg-sm', className)}
      onKeyDown={onKeyDown}
    >
      {options.map((option) => {
        const on = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={on}
            className={on ? 'on' : undefined}
            tabIndex={option.value === tabStop ? 0 : -1}
            disabled={option.disabled}
            title={option.title}
            onClick={() => {
              if (!on) onChange(option.value);
            }}
          >
            {option.icon ? <Icon icon={option.icon} size="sm" /> : null}
            <span>{option.label}</span>
          </button>
        );
      })}
    </div>
  );
}
