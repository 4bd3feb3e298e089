// The keyboard rules of the segmented switch, a group of radio buttons:
// the arrow keys move to the previous or next option and choose it (round
// at the ends), Home and End to the first and last. Disabled options are
// passed over.

export interface SegmentOption<T> {
  value: T;
  disabled?: boolean;
}

// The option the key moves to from `current`, or null when the key is not
// the switch's or nothing else can be chosen.
export function segmentAfterKey<T>(options: readonly SegmentOption<T>[], current: T, key: string): T | null {
  const enabled = options.filter((option) => !option.disabled);
  if (enabled.length === 0) return null;
  const at = enabled.findIndex((option) => Object.is(option.value, current));
  let next: number;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      next = at < 0 ? 0 : (at + 1) % enabled.length;
      break;
    case 'ArrowLeft':
    case 'ArrowUp':
      next = at < 0 ? enabled.length - 1 : (at - 1 + enabled.length) % enabled.length;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = enabled.length - 1;
      break;
    default:
      return null;
  }
  const value = enabled[next].value;
  return Object.is(value, current) ? null : value;
}

// The option that takes the keyboard's focus in the group: the chosen one,
// else the first that can be chosen.
export function focusableSegment<T>(options: readonly SegmentOption<T>[], current: T): T | undefined {
  const chosen = options.find((option) => !option.disabled && Object.is(option.value, current));
  return (chosen ?? options.find((option) => !option.disabled))?.value;
}
