// The agent tab's small rules: the session id it starts with, its stored
// view choices, and the screen rows its readers hand out.

import type { Terminal } from '@xterm/xterm';

import { StorageKeys, readStorage, writeStorage } from '../../shared/core';

// A new random session id: a version 4 UUID in lower case.
export function newSessionId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export interface SessionInputs {
  restart: number;
  tool: string;
  cwd?: string | null;
  initialSessionId?: string | null;
}

// The session a tab runs: the one it had, else the folder's last one, else
// a new one; a restart, codex or a tab without folder always starts anew.
export async function resolveSessionId(
  inputs: SessionInputs,
  lastSession: (cwd: string) => Promise<string | null>,
): Promise<string> {
  if (inputs.restart === 0 && inputs.tool === 'claude') {
    if (inputs.initialSessionId) return inputs.initialSessionId;
    if (inputs.cwd) {
      try {
        const last = await lastSession(inputs.cwd);
        if (typeof last === 'string' && last !== '') return last;
      } catch {
        // A new conversation.
      }
    }
  }
  return newSessionId();
}

export type AgentView = 'simplified' | 'raw';

export function storedAgentView(tool: string): AgentView {
  if (tool === 'codex') return 'raw';
  return readStorage(StorageKeys.agentView) === 'raw' ? 'raw' : 'simplified';
}

export function storeAgentView(view: AgentView): void {
  writeStorage(StorageKeys.agentView, view);
}

export const contextShown = () => readStorage(StorageKeys.sessionContext) !== '0';
export const storeContextShown = (shown: boolean) => writeStorage(StorageKeys.sessionContext, shown ? '1' : '0');
export const statusOpen = () => readStorage(StorageKeys.agentStatusOpen) === '1';
export const storeStatusOpen = (open: boolean) => writeStorage(StorageKeys.agentStatusOpen, open ? '1' : '0');

// The last component of a folder, split at either slash.
export function folderName(cwd: string): string {
  const parts = cwd.split(/[/\\]/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? '';
}

function rowsFrom(terminal: Terminal, top: number): string[] {
  const buffer = terminal.buffer.active;
  const rows: string[] = [];
  for (let i = 0; i < terminal.rows; i++) {
    rows.push(buffer.getLine(top + i)?.translateToString(true) ?? '');
  }
  return rows;
}

// The rows the user sees (from the viewport's top).
export function visibleRows(terminal: Terminal | null): string[] {
  return terminal ? rowsFrom(terminal, terminal.buffer.active.viewportY) : [];
}

// The bottom page of the output, wherever the user scrolled to.
export function liveRows(terminal: Terminal | null): string[] {
  if (!terminal) return [];
  try {
    return rowsFrom(terminal, terminal.buffer.active.baseY);
  } catch {
    return [];
  }
}

// The first line of a list with the number of further ones: "a (+2)".
export function firstWithMore(lines: readonly string[]): string {
  if (lines.length === 0) return '';
  return lines.length > 1 ? `${lines[0]} (+${lines.length - 1})` : lines[0]!;
}
