// Starting a page: its tree rendered into the element with the id "root",
// and the reload that follows a language change made in another window.
// Pages wrap their tree in `I18nProvider` themselves, so that the dashboard
// can put its crash boundary outside it.

import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

import { followLocaleOfOtherWindows } from './i18n';

export function mountPage(tree: ReactNode): void {
  followLocaleOfOtherWindows();
  const element = document.getElementById('root');
  if (!element) return;
  createRoot(element).render(<StrictMode>{tree}</StrictMode>);
}
