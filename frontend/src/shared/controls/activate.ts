// For an element that acts as a button without being one (a row with
// role="button"): Enter and Space do what a click does.

import type { KeyboardEvent } from 'react';

export function onActivateKey(activate: () => void) {
  return (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    activate();
  };
}
