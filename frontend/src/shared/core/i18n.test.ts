import { afterEach, describe, expect, it, vi } from 'vitest';

import { BlockedStorage, freshPage, installStorage } from '../testing/fakes';

type I18n = typeof import('./i18n');

async function pageIn(locale: string | null): Promise<I18n> {
  freshPage(locale);
  return import('./i18n');
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('locale', () => {
  it.each([
    ['en', 'en'],
    ['pl', 'pl'],
    [null, 'pl'],
    ['EN', 'pl'],
    ['en-US', 'pl'],
    ['de', 'pl'],
    ['', 'pl'],
  ])('stored %j gives %s', async (stored, expected) => {
    expect((await pageIn(stored)).currentLocale).toBe(expected);
  });

  it.each([
    [null, 'en', 'en'],
    [null, 'pl', 'pl'],
    ['pl', 'en', 'pl'],
    ['de', 'en', 'en'],
    [null, 'fr', 'pl'],
  ])("stored %j with the configuration's %j gives %s", async (stored, configured, expected) => {
    vi.stubGlobal('__mvlUiLocale', configured);
    expect((await pageIn(stored)).currentLocale).toBe(expected);
  });

  it('is Polish when the storage cannot be read', async () => {
    vi.resetModules();
    installStorage(new BlockedStorage());
    expect((await import('./i18n')).currentLocale).toBe('pl');
  });

  it('reloads only for a valid locale other than the page one', async () => {
    const i18n = await pageIn('pl');
    const listeners: ((event: { key: string; newValue: string | null }) => void)[] = [];
    vi.stubGlobal('addEventListener', (_type: string, fn: (typeof listeners)[number]) => listeners.push(fn));
    vi.stubGlobal('removeEventListener', () => {});
    const reload = vi.fn();
    i18n.followLocaleOfOtherWindows(reload);
    const change = (key: string, newValue: string | null) => listeners.forEach((fn) => fn({ key, newValue }));
    change('mvl.locale', 'pl');
    change('mvl.locale', 'de');
    change('mvl.theme', 'en');
    expect(reload).not.toHaveBeenCalled();
    change('mvl.locale', 'en');
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('translate', () => {
  it('formats catalogue texts with their arguments in the page locale', async () => {
    expect((await pageIn('en')).translate('time.minutesAgo', { n: 5 })).toBe('5 min ago');
    expect((await pageIn('pl')).translate('time.minutesAgo', { n: 5 })).toBe('5 min temu');
  });

  it('renders a missing key, or a key naming a section, as the key', async () => {
    const i18n = await pageIn('en');
    expect(i18n.translate('nope.missing')).toBe('nope.missing');
    expect(i18n.translate('time')).toBe('time');
    expect(i18n.translate.has('time')).toBe(false);
    expect(i18n.translate.has('time.justNow')).toBe(true);
    expect(i18n.translate.has('time.justNow.more')).toBe(false);
  });

  it('renders a missing argument as empty text', async () => {
    const i18n = await pageIn('en');
    expect(i18n.translate('time.minutesAgo')).toBe(' min ago');
    expect(i18n.formatMessage('{who, select, me {mine} other {theirs}}!', 'en', {})).toBe('theirs!');
  });

  it('chooses the Polish plural forms', async () => {
    const i18n = await pageIn('pl');
    const text = '{n, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}';
    const forms = [1, 3, 5, 12, 21, 22].map((n) => i18n.formatMessage(text, 'pl', { n }));
    expect(forms).toEqual(['1 plik', '3 pliki', '5 plików', '12 plików', '21 plików', '22 pliki']);
    expect(i18n.formatMessage(text, 'en', { n: 1 })).toBe('1 plik');
    expect(i18n.formatMessage('{n, plural, =0 {none} other {#}}', 'pl', { n: 0 })).toBe('none');
  });

  it('prints tags and unbalanced braces as text instead of failing', async () => {
    const i18n = await pageIn('en');
    expect(i18n.formatMessage('Press <Enter> for {name}', 'en', { name: 'x' })).toBe('Press <Enter> for x');
    expect(i18n.formatMessage('broken {name', 'en', { name: 'x' })).toBe('broken {name');
  });

  it('gives every plain text of both catalogues as the formatter would', async () => {
    const i18n = await pageIn('en');
    const { IntlMessageFormat } = await import('intl-messageformat');
    const texts = (node: unknown): string[] =>
      typeof node === 'string' ? [node] : Object.values(node as object).flatMap(texts);
    for (const locale of ['en', 'pl'] as const) {
      const plain = texts(i18n.catalogueOf(locale)).filter(i18n.isPlainMessage);
      expect(plain.length).toBeGreaterThan(100);
      for (const text of plain) {
        const formatted = new IntlMessageFormat(text, locale, undefined, { ignoreTag: true }).format({});
        expect(i18n.formatMessage(text, locale, { unused: 1 })).toBe(formatted);
      }
    }
    expect(i18n.isPlainMessage("It''s {n}")).toBe(false);
    expect(i18n.formatMessage("Don''t", 'en')).toBe("Don't");
  });
});

describe('formatList', () => {
  it('joins with the platform list formatter', async () => {
    expect((await pageIn('pl')).formatList(['a', 'b', 'c'])).toBe('a, b i c');
  });

  it('falls back to commas and the catalogue joining word', async () => {
    const i18n = await pageIn('pl');
    vi.stubGlobal('Intl', { ...Intl, ListFormat: undefined });
    expect(i18n.formatList(['a', 'b', 'c'])).toBe('a, b i c');
    expect(i18n.formatList(['a'])).toBe('a');
    expect(i18n.formatList([])).toBe('');
    expect(i18n.joinList(['x', 'y'], ' and ')).toBe('x and y');
  });
});

describe('Polish catalogue', () => {
  it('gives every count its one, few and many forms', async () => {
    const { default: IntlMessageFormat } = await import('intl-messageformat');
    const pl = (await import('../../../../i18n/pl.json')).default as Record<string, unknown>;
    type Element = { pluralType?: string; value?: string; options?: Record<string, { value: Element[] }> };
    const missing: string[] = [];
    const visit = (key: string, elements: Element[]) => {
      for (const element of elements) {
        if (!element.options) continue;
        if (element.pluralType === 'cardinal') {
          const lacking = ['one', 'few', 'many', 'other'].filter((form) => !(form in element.options!));
          if (lacking.length > 0) missing.push(`${key} {${element.value}}: ${lacking.join(', ')}`);
        }
        for (const option of Object.values(element.options)) visit(key, option.value);
      }
    };
    const walk = (node: unknown, key: string) => {
      if (typeof node === 'string') visit(key, new IntlMessageFormat(node, 'pl').getAst() as Element[]);
      else
        for (const [name, value] of Object.entries(node as Record<string, unknown>))
          walk(value, key ? `${key}.${name}` : name);
    };
    walk(pl, '');
    expect(missing).toEqual([]);
  });
});
