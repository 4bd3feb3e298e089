// The one order of names in every list the views show: the language's
// collation with numbers read as numbers ("notatka-2" before "notatka-10"),
// letters compared without regard to case, a name that differs only in case
// or accents kept in a fixed order.

import { currentLocale, type Locale } from './core/i18n';

const collators = new Map<Locale, Intl.Collator>();

function collator(locale: Locale): Intl.Collator {
  let found = collators.get(locale);
  if (!found) {
    found = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
    collators.set(locale, found);
  }
  return found;
}

// Negative when `a` comes before `b`.
export function naturalCompare(a: string, b: string, locale: Locale = currentLocale): number {
  const order = collator(locale).compare(a, b);
  if (order !== 0) return order;
  return a < b ? -1 : a > b ? 1 : 0;
}

// A copy of `items` in natural order of the names `nameOf` gives.
export function naturalSort<T>(items: readonly T[], nameOf: (item: T) => string, locale: Locale = currentLocale): T[] {
  return [...items].sort((x, y) => naturalCompare(nameOf(x), nameOf(y), locale));
}
