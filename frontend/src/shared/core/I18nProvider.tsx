// The provider around each page's tree: the page's locale, its catalogue and
// the system's time zone, for the views that format texts and dates.

import { createContext, useContext, type ReactNode } from 'react';

import {
  type Catalogue,
  type Locale,
  type Translate,
  catalogueOf,
  currentLocale,
  systemTimeZone,
  translate,
} from './i18n';

export interface I18nValue {
  locale: Locale;
  catalogue: Catalogue;
  timeZone: string;
  t: Translate;
}

const I18nContext = createContext<I18nValue>({
  locale: currentLocale,
  catalogue: catalogueOf(currentLocale),
  timeZone: systemTimeZone(),
  t: translate,
});

export function I18nProvider({ children }: { children: ReactNode }) {
  const value: I18nValue = {
    locale: currentLocale,
    catalogue: catalogueOf(currentLocale),
    timeZone: systemTimeZone(),
    t: translate,
  };
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
