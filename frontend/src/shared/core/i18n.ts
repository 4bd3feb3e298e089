// The page's language and its UI texts.
//
// The two catalogues are the program's own (i18n/en.json and i18n/pl.json at
// the top of the source tree, also built into the back end): one JSON object
// of sections per language, a text found by its dotted key
// ("time.minutesAgo"). Texts are ICU messages: {name} arguments, plural
// choices with the forms one, few, many and other ("#" prints the count),
// and select choices. Tags are not markup: "<" and ">" print as they are.
//
// The locale is read once when the page loads: the page's stored locale when
// it is "en" or "pl", else the configuration's `ui_locale` that the desktop
// hands every page before it loads (`window.__mvlUiLocale`), else Polish.
// It changes only through a reload: `setLocale` stores the new value and
// reloads the page (the settings view saves it in the configuration first),
// and `followLocaleOfOtherWindows` reloads the page when another window
// stores a different valid locale.
//
// Nothing here throws: a missing key renders as the key itself, a missing
// argument as empty text, and a text that is not a valid message as itself.

import { type Formatters, IntlMessageFormat } from 'intl-messageformat';

import enCatalogue from '../../../../i18n/en.json';
import plCatalogue from '../../../../i18n/pl.json';
import { dateTimeFormat, listFormat, numberFormat, pluralRules } from './formatters';
import { StorageKeys, readStorage, writeStorage } from './storage';

export type Locale = 'pl' | 'en';

export interface Catalogue {
  [key: string]: string | Catalogue;
}

export type MessageArgs = Record<string, unknown>;

const catalogues: Record<Locale, Catalogue> = {
  en: enCatalogue as unknown as Catalogue,
  pl: plCatalogue as unknown as Catalogue,
};

export function toLocale(value: unknown): Locale {
  return value === 'en' ? 'en' : 'pl';
}

export function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'pl';
}

// The stored locale when it is one, else the configured one, else Polish.
export function pageLocale(stored: unknown, configured: unknown): Locale {
  return isLocale(stored) ? stored : toLocale(configured);
}

// The page's locale, fixed for the life of the page.
export const currentLocale: Locale = pageLocale(
  readStorage(StorageKeys.locale),
  (globalThis as { __mvlUiLocale?: unknown }).__mvlUiLocale,
);

export function catalogueOf(locale: Locale): Catalogue {
  return catalogues[locale];
}

// The text under a dotted key, or undefined when the key names no text (it
// is absent or names a section).
export function lookupText(catalogue: Catalogue, key: string): string | undefined {
  let node: string | Catalogue | undefined = catalogue;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = Object.prototype.hasOwnProperty.call(node, part) ? node[part] : undefined;
  }
  return typeof node === 'string' ? node : undefined;
}

// Every argument the message names is present: absent ones read as empty
// text, as in the back end's formatter.
function withBlanks(args: MessageArgs | undefined): MessageArgs {
  const given = args ?? {};
  return new Proxy(given, {
    has: () => true,
    get: (target, name) => {
      if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(target, name)) {
        return '';
      }
      const value = target[name];
      return value === null || value === undefined ? '' : value;
    },
  });
}

const formatters = new Map<string, IntlMessageFormat | null>();
// The number, date and plural formatters of every message text, shared: a
// message formatter of its own would make its own for each text.
const sharedFormatters: Formatters = {
  getNumberFormat: (locale, options) => numberFormat(locale, options as Intl.NumberFormatOptions),
  getDateTimeFormat: (locale, options) => dateTimeFormat(locale, options),
  getPluralRules: (locale, options) => pluralRules(locale, options),
};

function formatterFor(locale: Locale, key: string, text: string): IntlMessageFormat | null {
  const cacheKey = `${locale}\u0000${key}\u0000${text}`;
  let formatter = formatters.get(cacheKey);
  if (formatter === undefined) {
    try {
      formatter = new IntlMessageFormat(text, locale, undefined, { ignoreTag: true, formatters: sharedFormatters });
    } catch {
      formatter = null;
    }
    formatters.set(cacheKey, formatter);
  }
  return formatter;
}

// A text without braces or apostrophes is its own formatted form (nothing
// in it is an argument, a choice or a quote), so it needs no formatter: most
// of the texts a view shows, which the first render would otherwise parse.
export function isPlainMessage(text: string): boolean {
  return !/[{}']/.test(text);
}

// Formats one message text in a locale.
export function formatMessage(text: string, locale: Locale, args?: MessageArgs, key = text): string {
  if (isPlainMessage(text)) return text;
  const formatter = formatterFor(locale, key, text);
  if (!formatter) return text;
  try {
    const result = formatter.format(withBlanks(args));
    return typeof result === 'string' ? result : String(result);
  } catch {
    return text;
  }
}

// The text of `key` in `locale`, formatted with `args`; the key itself when
// the catalogue has no such text.
export function translateIn(locale: Locale, key: string, args?: MessageArgs): string {
  const text = lookupText(catalogues[locale], key);
  if (text === undefined) return key;
  return formatMessage(text, locale, args, key);
}

export interface Translate {
  (key: string, args?: MessageArgs): string;
  has(key: string): boolean;
}

// The text of a dotted key in the page's locale.
export const translate: Translate = Object.assign(
  (key: string, args?: MessageArgs) => translateIn(currentLocale, key, args),
  { has: (key: string) => lookupText(catalogues[currentLocale], key) !== undefined },
);

// Joins items as "a, b and c" when the platform has no list formatter.
export function joinList(items: readonly string[], and: string): string {
  if (items.length <= 1) return items[0] ?? '';
  return `${items.slice(0, -1).join(', ')}${and}${items[items.length - 1]}`;
}

// The items joined as a conjunction in the page's locale.
export function formatList(items: readonly string[]): string {
  if (typeof Intl.ListFormat === 'function') {
    try {
      return listFormat(currentLocale, { type: 'conjunction', style: 'long' }).format(items);
    } catch {
      // Fall through to the catalogue's joining word.
    }
  }
  return joinList(items, translate('common.listAnd'));
}

// The system's time zone, for date formatting.
export function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    return 'UTC';
  }
}

// Stores the locale and reloads the page, which then starts in it.
export function setLocale(locale: Locale): void {
  writeStorage(StorageKeys.locale, locale);
  globalThis.location?.reload();
}

// Reloads the page when another window stores a valid locale that differs
// from the one this page runs in. Returns the function that stops following.
export function followLocaleOfOtherWindows(reload: () => void = () => globalThis.location.reload()) {
  const onStorage = (event: StorageEvent) => {
    if (event.key !== StorageKeys.locale) return;
    if (isLocale(event.newValue) && event.newValue !== currentLocale) reload();
  };
  globalThis.addEventListener('storage', onStorage);
  return () => globalThis.removeEventListener('storage', onStorage);
}
