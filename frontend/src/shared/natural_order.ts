// The one order of names in every list the views show: the language's
// collation with numbers read as numbers ("notatka-2" before "notatka-10"),
// letters compared without regard to case, a name that differs only in case
// or accents kept in a fixed order.

import { collator } from './core/formatters';
import { currentLocale, type Locale } from './core/i18n';

const ORDER: Intl.CollatorOptions = { numeric: true, sensitivity: 'base' };

function compareWith(order: Intl.Collator, a: string, b: string): number {
  const found = order.compare(a, b);
  if (found !== 0) return found;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Negative when `a` comes before `b`.
export function naturalCompare(a: string, b: string, locale: Locale = currentLocale): number {
  return compareWith(collator(locale, ORDER), a, b);
}

// A copy of `items` in natural order of the names `nameOf` gives.
export function naturalSort<T>(items: readonly T[], nameOf: (item: T) => string, locale: Locale = currentLocale): T[] {
  const order = collator(locale, ORDER);
  return [...items].sort((x, y) => compareWith(order, nameOf(x), nameOf(y)));
}
