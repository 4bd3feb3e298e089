// Where Tab goes inside a dialog: from the last focusable element back to
// the first (Shift+Tab from the first to the last), so the keyboard stays
// in the dialog while it is open.

// The index to focus instead of the browser's own move, or null to let the
// browser move; -1 keeps the focus on the dialog itself (it has nothing
// focusable). `at` is the index of the focused element among the `count`
// focusable ones, -1 when the focus is on none of them.
export function trappedTabTarget(count: number, at: number, backwards: boolean): number | null {
  if (count === 0) return -1;
  if (backwards) return at <= 0 ? count - 1 : null;
  return at === -1 || at === count - 1 ? 0 : null;
}

export const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(', ');
