import { describe, expect, it } from 'vitest';

import { naturalCompare, naturalSort } from './natural_order';

describe('natural order of names', () => {
  it.each([
    // names as listed, in natural order
    [
      ['notatka-10', 'notatka-2', 'notatka-1', 'notatka-11'],
      ['notatka-1', 'notatka-2', 'notatka-10', 'notatka-11'],
    ],
    [
      ['b.md', 'a.md', 'A.md'],
      ['A.md', 'a.md', 'b.md'],
    ],
    [
      ['żaba', 'zebra', 'łąka', 'lato'],
      ['lato', 'łąka', 'zebra', 'żaba'],
    ],
    [
      ['v1.10', 'v1.9', 'v1.2'],
      ['v1.2', 'v1.9', 'v1.10'],
    ],
  ])('puts %j as %j', (names, sorted) => {
    expect(naturalSort(names, (name) => name, 'pl')).toEqual(sorted);
  });

  it('gives one order for names that differ only in case, whatever the input order', () => {
    expect(naturalCompare('Raport', 'raport', 'en')).not.toBe(0);
    expect(naturalSort(['raport', 'Raport'], (n) => n, 'en')).toEqual(
      naturalSort(['Raport', 'raport'], (n) => n, 'en'),
    );
  });
});
