// Recent and pinned files of the Workspace tab. Pins are stored per root,
// relative to it; the older key held absolute paths.

import { StorageKeys, readStorage, storageRoot, writeStorage } from '../../shared/core';

export const MAX_RECENT = 6;
export const MAX_PINS = 8;

export function pushRecent(recent: string[], path: string): string[] {
  return [path, ...recent.filter((entry) => entry !== path)].slice(0, MAX_RECENT);
}

function parseArray(text: string): unknown[] | null {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return null;
  }
}

export function readPins(root: string): string[] {
  const own = readStorage(StorageKeys.pinned(root));
  if (own !== null) {
    return (parseArray(own) ?? []).filter((entry): entry is string => typeof entry === 'string');
  }
  const legacy = readStorage(StorageKeys.pinnedLegacy);
  if (legacy === null) return [];
  const prefix = `${storageRoot(root)}/`;
  return (parseArray(legacy) ?? [])
    .filter((entry): entry is string => typeof entry === 'string' && entry.startsWith(prefix))
    .map((entry) => entry.slice(prefix.length))
    .slice(0, MAX_PINS);
}

export type PinToggle = { kind: 'unchanged' } | { kind: 'refused' } | { kind: 'changed'; pins: string[] };

// Pins or unpins an absolute path under the root; a ninth pin is refused.
export function togglePin(root: string, pins: string[], absolute: string): PinToggle {
  const prefix = `${storageRoot(root)}/`;
  if (!absolute.startsWith(prefix)) return { kind: 'unchanged' };
  const relative = absolute.slice(prefix.length);
  if (pins.includes(relative)) return { kind: 'changed', pins: pins.filter((pin) => pin !== relative) };
  if (pins.length >= MAX_PINS) return { kind: 'refused' };
  return { kind: 'changed', pins: [relative, ...pins] };
}

export function writePins(root: string, pins: string[]): void {
  writeStorage(StorageKeys.pinned(root), JSON.stringify(pins));
}

// The pins whose files are gone, from the answers of `paths_exist`.
export async function deadPins(
  root: string,
  pins: string[],
  pathsExist: (paths: string[]) => Promise<boolean[]>,
): Promise<string[]> {
  if (pins.length === 0) return [];
  const base = storageRoot(root);
  try {
    const answers = await pathsExist(pins.map((pin) => `${base}/${pin}`));
    return pins.filter((_, index) => answers[index] === false);
  } catch {
    return [];
  }
}
