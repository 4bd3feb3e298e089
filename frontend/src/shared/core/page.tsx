// Starting a page: the skin, theme and language on the document element,
// its tree rendered into the element with the id "root", and the reload
// that follows a language change made in another window.
// Pages wrap their tree in `I18nProvider` themselves, so that the dashboard
// can put its crash boundary outside it.

import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

import { applyAppearance } from './appearance';
import { currentLocale, followLocaleOfOtherWindows } from './i18n';

export function mountPage(tree: ReactNode): void {
  applyAppearance();
  document.documentElement.lang = currentLocale;
  followLocaleOfOtherWindows();
  const element = document.getElementById('root');
  if (!element) return;
  createRoot(element).render(<StrictMode>{tree}</StrictMode>);
}

// The name of the performance mark a page sets once its first view shows
// the user's data (read by the start-up benchmark).
export const FIRST_VIEW_MARK = 'mvl-first-view';

// Marks the first view as drawn, once per page: after the next frame, when
// the content is on the screen.
export function markFirstView(): void {
  if (typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
  if (performance.getEntriesByName(FIRST_VIEW_MARK).length > 0) return;
  requestAnimationFrame(() => {
    if (performance.getEntriesByName(FIRST_VIEW_MARK).length === 0) performance.mark(FIRST_VIEW_MARK);
  });
}
