// The pages' small preferences in the web view's local storage (one store
// per origin, shared by every window of the program), and the names of all
// keys the pages keep.
//
// Reading and writing never fail a page: a blocked store, a missing key or a
// value that does not parse gives the caller's default, and a failed write
// is ignored.

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // A full or blocked store keeps its old value.
  }
}

export function removeStorage(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // As for writes.
  }
}

// The parsed JSON value under `key`, or undefined when it is absent or does
// not parse. Callers check the shape of what they get.
export function readStorageJson(key: string): unknown {
  const text = readStorage(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeStorageJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeStorage(key, text);
}

// The workspace root as storage keys name it: without trailing slashes.
export function storageRoot(root: string): string {
  return root.replace(/\/+$/, '');
}

// Every key of the pages. Keys that belong to one workspace, file, card or
// collection are built by the functions; the team-sync keys take the root
// exactly as the back end gave it, the others strip trailing slashes.
export const StorageKeys = {
  locale: 'mvl.locale',
  skin: 'mvl.skin',
  theme: 'mvl.theme',
  docTheme: 'mvl.docTheme',
  agentTool: 'mvl.agentTool',
  agentView: 'mvl.agentView',
  agentStatusOpen: 'mvl.agentStatusOpen',
  sessionContext: 'mvl.sessionContext',
  ctxOpen: 'mvl.ctxOpen',
  archOpen: 'mvl.archOpen',
  pinnedLegacy: 'mvl.pinned',
  lastAgent: 'mvl.lastAgent',
  lastFile: 'mvl.lastFile',
  todayPickHidden: 'mvl.todayPick.hidden',
  noteProject: 'mvl.noteProject',
  editorModelTier: 'editor-model-tier',
  editorOpen: 'mvl.editorOpen',

  tabs: (root: string) => `mvl.tabs:${storageRoot(root)}`,
  pinned: (root: string) => `mvl.pinned:${storageRoot(root)}`,
  visit: (root: string) => `mvl.visit:${storageRoot(root)}`,
  reviewNotes: (filePath: string) => `mvl.reviewNotes:${filePath}`,
  pmDraft: (cloudId: number | string, weekKey: string) => `mvl.pmDraft:${cloudId}:${weekKey}`,
  pmRecipients: (cloudId: number | string) => `mvl.pmRecipients:${cloudId}`,
  marginKept: (filePath: string) => `mvl.margin.kept:${filePath}`,
  knowChat: (collectionId: number | string) => `mvl.knowChat.${collectionId}`,
  pageReport: (pageId: number | string, version: number | string, anchor: string) =>
    `mvl.pageReport.${pageId}.${version}.${anchor}`,
  crewLastSync: (root?: string | null) => (root ? `mvl.crewLastSync:${root}` : 'mvl.crewLastSync'),
  crewConflicts: (root?: string | null) => (root ? `mvl.crewConflicts:${root}` : 'mvl.crewConflicts'),
  // The paths of the projects whose last sync held conflicts, as a JSON list.
  crewConflictProjects: (root?: string | null) =>
    root ? `mvl.crewConflictProjects:${root}` : 'mvl.crewConflictProjects',
  crewSyncLegacy: (root: string) => `mvl.crewSync:${root}`,
} as const;

// Defaults of the plain keys, where the pages share one.
export const DEFAULT_DOC_THEME = 'serif-classic';
export const DEFAULT_AGENT_TOOL = 'claude';
export const DEFAULT_AGENT_VIEW = 'simplified';
export const DEFAULT_MODEL_TIER = 'medium';
