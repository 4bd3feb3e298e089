// The shell's tab list: agent and knowledge tabs beside the fixed Workspace
// tab, the pinned ones stored per workspace root and restored asleep.

import type { AgentListing } from '../../shared/api';
import { DEFAULT_AGENT_TOOL, StorageKeys, readStorage, writeStorage } from '../../shared/core';

export type TabKind = 'agent' | 'knowledge';

export interface Tab {
  id: string;
  kind: TabKind;
  label: string;
  cwd?: string;
  tool?: string;
  collectionPath?: string;
  pinned: boolean;
  asleep: boolean;
  sessionId?: string;
  // The tab shows an agent that already runs in the back end (a reloaded
  // page): its terminal attaches instead of starting one.
  attach?: boolean;
}

// An agent the back end still runs (agent_list).
export type RunningAgent = AgentListing;

export interface StoredTab {
  kind: TabKind;
  label: string;
  cwd?: string;
  tool?: string;
  collectionPath?: string;
  sessionId?: string;
}

export const MAX_STORED_TABS = 8;

// Numbers new tabs. A tab's id is also its agent's id in the back end,
// where agents outlive the page (a language switch reloads it): the ids
// carry a token of the page load, so a new tab of this page never feeds
// into, or replaces, an agent that a tab of an earlier load started (that
// agent's tab comes back under its old id, `reattachTabs`).
export class TabSequence {
  private next = 1;

  constructor(private readonly load: string = pageLoadToken()) {}

  id(kind: TabKind): string {
    return `${kind === 'agent' ? 'a' : 'k'}${this.next++}-${this.load}`;
  }
}

// A token of this page load: the time and a random part, in base 36.
export function pageLoadToken(): string {
  const random = new Uint32Array(1);
  crypto.getRandomValues(random);
  return `${Date.now().toString(36)}${random[0]!.toString(36)}`;
}

function lastComponent(path: string): string {
  const parts = path.split('/').filter((part) => part !== '');
  return parts[parts.length - 1] ?? '';
}

export function agentTool(): string {
  const stored = readStorage(StorageKeys.agentTool);
  return stored === 'claude' || stored === 'codex' ? stored : DEFAULT_AGENT_TOOL;
}

// A new agent tab for a folder (may be empty); writes the last agent opened
// with a folder.
export function newAgentTab(seq: TabSequence, cwd: string, label?: string): Tab {
  const tool = agentTool();
  const name = label || lastComponent(cwd) || 'Agent';
  if (cwd) writeStorage(StorageKeys.lastAgent, JSON.stringify({ cwd, label: name, tool }));
  return { id: seq.id('agent'), kind: 'agent', label: name, cwd, tool, pinned: false, asleep: false };
}

// Opens the knowledge tab of a collection, or activates the one already open.
export function openKnowledgeTab(
  tabs: Tab[],
  seq: TabSequence,
  collectionPath: string,
  name: string,
): { tabs: Tab[]; active: string } {
  const open = tabs.find((tab) => tab.kind === 'knowledge' && tab.collectionPath === collectionPath);
  if (open) return { tabs, active: open.id };
  const tab: Tab = {
    id: seq.id('knowledge'),
    kind: 'knowledge',
    label: name,
    collectionPath,
    pinned: false,
    asleep: false,
  };
  return { tabs: [...tabs, tab], active: tab.id };
}

// Closes a tab; the Workspace tab ("dashboard") takes over when it was active.
export function closeTab(tabs: Tab[], active: string, id: string): { tabs: Tab[]; active: string } {
  return { tabs: tabs.filter((tab) => tab.id !== id), active: active === id ? 'dashboard' : active };
}

export function toStored(tab: Tab): StoredTab {
  const stored: StoredTab = { kind: tab.kind, label: tab.label };
  if (tab.cwd) stored.cwd = tab.cwd;
  if (tab.tool) stored.tool = tab.tool;
  if (tab.collectionPath) stored.collectionPath = tab.collectionPath;
  if (tab.sessionId) stored.sessionId = tab.sessionId;
  return stored;
}

export function savePinnedTabs(root: string, tabs: Tab[]): void {
  const pinned = tabs
    .filter((tab) => tab.pinned)
    .slice(0, MAX_STORED_TABS)
    .map(toStored);
  writeStorage(StorageKeys.tabs(root), JSON.stringify(pinned));
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// The pinned tabs stored for a root: at most eight, agent tabs asleep.
export function restorePinnedTabs(root: string, seq: TabSequence): Tab[] {
  let stored: unknown;
  try {
    stored = JSON.parse(readStorage(StorageKeys.tabs(root)) ?? 'null');
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  const kept = stored.filter(
    (entry): entry is Record<string, unknown> =>
      entry !== null &&
      typeof entry === 'object' &&
      (entry.kind === 'agent' || entry.kind === 'knowledge') &&
      typeof entry.label === 'string' &&
      (entry.kind !== 'knowledge' || text(entry.collectionPath) !== undefined),
  );
  return kept.slice(0, MAX_STORED_TABS).map((entry) => {
    const kind = entry.kind as TabKind;
    const tab: Tab = { id: seq.id(kind), kind, label: entry.label as string, pinned: true, asleep: kind === 'agent' };
    const cwd = text(entry.cwd);
    const tool = text(entry.tool);
    const collectionPath = text(entry.collectionPath);
    const sessionId = text(entry.sessionId);
    if (cwd) tab.cwd = cwd;
    if (tool) tab.tool = tool;
    if (collectionPath) tab.collectionPath = collectionPath;
    if (sessionId) tab.sessionId = sessionId;
    return tab;
  });
}

// The tabs of a reloaded page with the agents the back end still runs: a
// pinned tab asleep on the same Claude session (or, for a tab that has no
// session, the same tool and folder) wakes attached to its agent, every other running
// agent gets a tab of its own; agents whose output has ended are stopped.
// Without a change the list itself comes back (nothing to draw or store).
export function reattachTabs(tabs: Tab[], agents: readonly RunningAgent[]): { tabs: Tab[]; stop: string[] } {
  const next = [...tabs];
  const stop: string[] = [];
  let changed = false;
  for (const agent of agents) {
    if (next.some((tab) => tab.id === agent.id)) continue;
    if (!agent.running) {
      stop.push(agent.id);
      continue;
    }
    const cwd = agent.cwd ?? undefined;
    const asleep = next.findIndex(
      (tab) =>
        tab.kind === 'agent' &&
        tab.asleep &&
        (tab.sessionId
          ? tab.sessionId === agent.sessionId
          : (tab.tool ?? 'claude') === agent.tool && (tab.cwd ?? undefined) === cwd),
    );
    if (asleep >= 0) {
      const woken: Tab = { ...next[asleep]!, id: agent.id, asleep: false, attach: true };
      if (agent.sessionId) woken.sessionId = agent.sessionId;
      next[asleep] = woken;
      changed = true;
      continue;
    }
    const tab: Tab = {
      id: agent.id,
      kind: 'agent',
      label: agent.label || lastComponent(agent.cwd ?? '') || 'Agent',
      tool: agent.tool,
      pinned: false,
      asleep: false,
      attach: true,
    };
    if (cwd) tab.cwd = cwd;
    if (agent.sessionId) tab.sessionId = agent.sessionId;
    next.push(tab);
    changed = true;
  }
  return { tabs: changed ? next : tabs, stop };
}

// A tab took over the agent of another tab (the same session started
// again): the other tab goes, its pin stays with the agent.
export function takeOverTab(tabs: Tab[], id: string, from: string): Tab[] {
  const old = tabs.find((tab) => tab.id === from);
  return tabs
    .filter((tab) => tab.id !== from)
    .map((tab) => (tab.id === id && old?.pinned ? { ...tab, pinned: true } : tab));
}
