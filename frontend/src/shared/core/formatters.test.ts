import { afterEach, describe, expect, it, vi } from 'vitest';

import { formatLongDay } from '../dates';
import { collator, dateTimeFormat, keptFormatters, numberFormat } from './formatters';
import { formatList } from './i18n';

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
});
