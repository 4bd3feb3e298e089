import type { Terminal } from '@xterm/xterm';

// Helpers for tests that run the real emulator.

// Resolves once the emulator has parsed everything written before.
export const parsed = (term: Terminal) => new Promise<void>((resolve) => term.write('', resolve));

// Every line of the active buffer, scrollback included, without trailing blanks.
export function screen(term: Terminal): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i += 1) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
  return lines;
}
