// Skin and theme of the dashboard: two attributes on the document element,
// `data-skin` ("classic" or "retro") and `data-theme` ("light" or "dark"), on
// which the style sheets key their variables.
//
// The inline pre-paint script of dashboard.html repeats `resolveAppearance`
// so that the first paint already has the right look; keep the two in step.

import { StorageKeys, readStorage } from './storage';

// Whether the user may choose the skin. Off in this build: the retro skin in
// the light theme, whatever is stored.
export const SKIN_CHOICE_ENABLED = false;

export type Skin = 'classic' | 'retro';
export type Theme = 'light' | 'dark';

export interface Appearance {
  skin: Skin;
  theme: Theme;
}

export function resolveAppearance(
  storedSkin: string | null | undefined,
  storedTheme: string | null | undefined,
  systemDark: boolean,
  skinChoice: boolean = SKIN_CHOICE_ENABLED,
): Appearance {
  if (!skinChoice) return { skin: 'retro', theme: 'light' };
  if (storedSkin === 'retro') return { skin: 'retro', theme: 'light' };
  if (storedTheme === 'light' || storedTheme === 'dark') return { skin: 'classic', theme: storedTheme };
  return { skin: 'classic', theme: systemDark ? 'dark' : 'light' };
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemPrefersDark(): boolean {
  try {
    return globalThis.matchMedia?.(DARK_QUERY).matches ?? false;
  } catch {
    return false;
  }
}

// Sets the two attributes from the stored choice and the system preference.
export function applyAppearance(root: HTMLElement = document.documentElement): Appearance {
  const appearance = resolveAppearance(
    readStorage(StorageKeys.skin),
    readStorage(StorageKeys.theme),
    systemPrefersDark(),
  );
  root.setAttribute('data-skin', appearance.skin);
  root.setAttribute('data-theme', appearance.theme);
  return appearance;
}

// Applies the appearance again whenever the system's colour scheme changes.
// Returns the function that stops following.
export function followSystemColourScheme(onChange: () => void = () => applyAppearance()) {
  let query: MediaQueryList;
  try {
    query = globalThis.matchMedia(DARK_QUERY);
  } catch {
    return () => {};
  }
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
