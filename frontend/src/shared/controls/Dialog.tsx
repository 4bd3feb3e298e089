// A modal dialog over a dimmed page: a title, its content and a row of
// actions (the primary one last). Escape and a click beside it close it;
// while it is open the keyboard stays inside it, and on closing the focus
// goes back to where it was.

import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';

import { cx } from './cx';
import { FOCUSABLE, trappedTabTarget } from './focus_trap';

export interface DialogProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  // The buttons at the bottom.
  actions?: ReactNode;
  // Classes of the dialog box (its width and the views' own selectors).
  className?: string;
  // The accessible name when the title is not plain text.
  label?: string;
  // The element to focus on opening; else the first field, else the box.
  initialFocus?: RefObject<HTMLElement | null>;
}

export function Dialog({ title, onClose, children, actions, className, label, initialFocus }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = box.current;
    const target =
      initialFocus?.current ??
      root?.querySelector<HTMLElement>('input:not([disabled]), textarea:not([disabled]), select:not([disabled])') ??
      root;
    target?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [initialFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      close.current();
      return;
    }
    if (event.key !== 'Tab' || !box.current) return;
    const focusable = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    const at = focusable.indexOf(document.activeElement as HTMLElement);
    const next = trappedTabTarget(focusable.length, at, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    (next < 0 ? box.current : focusable[next]).focus();
  };

  return (
    <div
      className="modal-back"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close.current();
      }}
    >
      <div
        ref={box}
        className={cx('modal', className)}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-labelledby={label ? undefined : titleId}
        aria-label={label}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="modal-title">
          {title}
        </h2>
        {children}
        {actions ? <div className="modal-actions">{actions}</div> : null}
      </div>
    </div>
  );
}
