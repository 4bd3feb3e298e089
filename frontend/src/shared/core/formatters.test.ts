import { afterEach, describe, expect, it, vi } from 'vitest';

import { formatLongDay } from '../dates';
import { collator, dateTimeFormat, keptFormatters, numberFormat } from './formatters';
import { formatList, formatMessage } from './i18n';

afterEach(() => vi.restoreAllMocks());

describe('kept formatters', () => {
  it('make one formatter per language and options, however often a view formats', () => {
    const dates = vi.spyOn(Intl, 'DateTimeFormat');
    const numbers = vi.spyOn(Intl, 'NumberFormat');
    for (let i = 0; i < 200; i += 1) {
      formatLongDay(new Date(2026, 11, 1 + (i % 28)), i % 2 ? 'pl' : 'en');
      numberFormat('pl', { maximumFractionDigits: 1 }).format(i);
      formatList(['a', 'b', String(i)]);
    }
    expect(dates.mock.calls.length, 'dates').toBeLessThanOrEqual(2);
    expect(numbers.mock.calls.length, 'numbers').toBeLessThanOrEqual(1);
    const before = keptFormatters();
    for (let i = 0; i < 50; i += 1) {
      collator('pl').compare('a', String(i));
      formatList(['a', String(i)]);
    }
    expect(keptFormatters()).toBeLessThanOrEqual(before + 1);
  });

  it('keep languages and options apart', () => {
    expect(numberFormat('pl', { minimumFractionDigits: 1 })).toBe(numberFormat('pl', { minimumFractionDigits: 1 }));
    expect(numberFormat('pl', { minimumFractionDigits: 1 })).not.toBe(numberFormat('en', { minimumFractionDigits: 1 }));
    expect(numberFormat('pl', { minimumFractionDigits: 1 })).not.toBe(numberFormat('pl', { minimumFractionDigits: 2 }));
    expect(dateTimeFormat('pl', { month: 'long' }).format(new Date(2026, 11, 27))).toBe('grudzień');
  });

  it('are shared by the message texts', () => {
    const original = Intl.PluralRules;
    let made = 0;
    class Counted extends original {
      constructor(...args: ConstructorParameters<typeof Intl.PluralRules>) {
        super(...args);
        made += 1;
      }
    }
    (Intl as { PluralRules: typeof Intl.PluralRules }).PluralRules = Counted as typeof Intl.PluralRules;
    try {
      for (let i = 0; i < 40; i += 1) {
        const text = `{n, plural, one {# plik ${i}} few {# pliki ${i}} other {# plików ${i}}}`;
        expect(formatMessage(text, 'pl', { n: 3 }, `key.${i}`)).toBe(`3 pliki ${i}`);
      }
    } finally {
      (Intl as { PluralRules: typeof Intl.PluralRules }).PluralRules = original;
    }
    expect(made).toBeLessThanOrEqual(1);
  });
});
