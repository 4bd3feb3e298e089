// Stand-ins for the web view's facilities in logic tests that run in Node:
// local storage and the program's message handler.

import { vi } from 'vitest';

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();

  constructor(entries: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(entries)) this.items.set(key, value);
  }

  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

// A store whose every access throws, as a blocked one does.
export class BlockedStorage extends MemoryStorage {
  override getItem(): string | null {
    throw new Error('SecurityError');
  }
  override setItem(): void {
    throw new Error('QuotaExceededError');
  }
  override removeItem(): void {
    throw new Error('SecurityError');
  }
}

export function installStorage(storage: Storage | undefined): void {
  vi.stubGlobal('localStorage', storage);
}

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Installs a message handler that answers each call with `answer` (its
// return value, or its rejection) and records the calls.
export function installBridge(answer: (call: BridgeCall) => unknown): BridgeCall[] {
  const calls: BridgeCall[] = [];
  vi.stubGlobal('webkit', {
    messageHandlers: {
      mervoline: {
        postMessage: (message: BridgeCall) => {
          calls.push(message);
          return Promise.resolve().then(() => answer(message));
        },
      },
    },
  });
  return calls;
}

// Prepares a fresh module graph whose page locale is `locale` (as stored
// under "mvl.locale"; null for nothing stored). Import the modules under
// test after calling this.
export function freshPage(locale: string | null): void {
  vi.resetModules();
  installStorage(new MemoryStorage(locale === null ? {} : { 'mvl.locale': locale }));
}
