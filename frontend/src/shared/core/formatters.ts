// The engine's language formatters (numbers, dates, lists, collation), made
// once for each language and set of options and kept for the page's life.
// Each formatter holds its own copy of the language's data, far larger than
// the script object the garbage collector sees: a view that made one for
// every value it showed, at every render, left thousands of them waiting to
// be collected and the page's memory grew with every refresh. The options
// are constants of the calling code, so the kept formatters are few.

const made = new Map<string, unknown>();

type Locales = Intl.LocalesArgument;

function kept<T>(kind: string, locale: Locales, options: object | undefined, make: () => T): T {
  const key = `${kind}\u0000${String(locale ?? '')}\u0000${JSON.stringify(options ?? {})}`;
  let found = made.get(key) as T | undefined;
  if (found === undefined) {
    found = make();
    made.set(key, found);
  }
  return found;
}

export function numberFormat(locale: Locales, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  return kept('number', locale, options, () => new Intl.NumberFormat(locale, options));
}

export function dateTimeFormat(locale: Locales, options: Intl.DateTimeFormatOptions = {}): Intl.DateTimeFormat {
  return kept('date', locale, options, () => new Intl.DateTimeFormat(locale, options));
}

export function pluralRules(locale: Locales, options: Intl.PluralRulesOptions = {}): Intl.PluralRules {
  return kept('plural', locale, options, () => new Intl.PluralRules(locale, options));
}

export function listFormat(locale: string | undefined, options: Intl.ListFormatOptions = {}): Intl.ListFormat {
  return kept('list', locale, options, () => new Intl.ListFormat(locale, options));
}

export function collator(locale: string | undefined, options: Intl.CollatorOptions = {}): Intl.Collator {
  return kept('collator', locale, options, () => new Intl.Collator(locale, options));
}

// How many formatters are kept (for tests).
export function keptFormatters(): number {
  return made.size;
}
