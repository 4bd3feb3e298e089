import { describe, expect, it } from 'vitest';

import { trappedTabTarget } from './focus_trap';
import { focusableSegment, segmentAfterKey } from './segmented';

describe('segmented switch keys', () => {
  const three = [{ value: 'a' }, { value: 'b' }, { value: 'c' }];
  const middleOff = [{ value: 'a' }, { value: 'b', disabled: true }, { value: 'c' }];

  it.each([
    ['ArrowRight', 'a', 'b'],
    ['ArrowDown', 'b', 'c'],
    ['ArrowRight', 'c', 'a'],
    ['ArrowLeft', 'a', 'c'],
    ['ArrowUp', 'c', 'b'],
    ['Home', 'c', 'a'],
    ['End', 'a', 'c'],
    ['Home', 'a', null],
    ['Enter', 'a', null],
    ['x', 'b', null],
  ])('%s from %s chooses %s', (key, from, to) => {
    expect(segmentAfterKey(three, from, key)).toBe(to);
  });

  it('passes over disabled options and starts from an end when the value is none of them', () => {
    expect(segmentAfterKey(middleOff, 'a', 'ArrowRight')).toBe('c');
    expect(segmentAfterKey(middleOff, 'c', 'ArrowLeft')).toBe('a');
    expect(segmentAfterKey(three, 'z', 'ArrowRight')).toBe('a');
    expect(segmentAfterKey(three, 'z', 'ArrowLeft')).toBe('c');
    expect(segmentAfterKey([{ value: 'a', disabled: true }], 'a', 'ArrowRight')).toBeNull();
    expect(segmentAfterKey([{ value: 'a' }], 'a', 'ArrowRight')).toBeNull();
  });

  it('gives the tab stop to the chosen option, else to the first that can be chosen', () => {
    expect(focusableSegment(three, 'b')).toBe('b');
    expect(focusableSegment(middleOff, 'b')).toBe('a');
    expect(focusableSegment([{ value: 'a', disabled: true }, { value: 'b' }], 'z')).toBe('b');
    expect(focusableSegment([{ value: 'a', disabled: true }], 'a')).toBeUndefined();
  });
});

describe('dialog focus trap', () => {
  it.each([
    // count, focused index, Shift, where the focus goes (null: the browser's move)
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, 1, false, null],
    [3, 1, true, null],
    [3, -1, false, 0],
    [3, -1, true, 2],
    [1, 0, false, 0],
    [0, -1, false, -1],
  ])('%i focusable, at %i, backwards %s: %s', (count, at, backwards, target) => {
    expect(trappedTabTarget(count, at, backwards)).toBe(target);
  });
});
