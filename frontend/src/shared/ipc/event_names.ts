// The names of the back end's events and the payloads they carry: the one
// place the pages take them from. The program's own list is
// src/app/event_names.h; a test keeps the two in step, so a name is added to
// both at once.
//
// Per-session events of an agent are a prefix followed by the session id
// ("agent-output:a3"); `sessionEvent` builds them.

export const BackendEvent = {
  FILES_CHANGED: 'files-changed',
  WORKSPACE_CHANGED: 'workspace-changed',
  CONFIGS_UPDATED: 'configs-updated',
  INDEX_UPDATED: 'index-updated',
  CURATION_CHANGED: 'curation-changed',
  CURATION_DIGEST: 'curation-digest',
  MEMORY_PROPOSALS_CHANGED: 'memory-proposals-changed',
  FRICTION_CHANGED: 'friction-changed',
  BACKGROUND_CHANGED: 'background-changed',
  INBOX_COUNTS_CHANGED: 'inbox-counts-changed',
  BOOTSTRAP_PROGRESS: 'bootstrap-progress',
  BOOTSTRAP_DONE: 'bootstrap-done',
  CLAUDE_RUNTIME_PROGRESS: 'claude-runtime-progress',
  AUTH_SUCCESS: 'auth-success',
  AUTH_EXPIRED: 'auth-expired',
  AUTH_CHANGED: 'auth-changed',
  SYNC_STARTED: 'sync-started',
  SYNC_COLLECTION_DONE: 'sync-collection-done',
  SYNC_COMPLETE: 'sync-complete',
  SYNC_ERROR: 'sync-error',
  FILE_RESTORED: 'file-restored',
  OPEN_VIEW: 'open-view',
} as const;

export type BackendEventName = (typeof BackendEvent)[keyof typeof BackendEvent];

// The prefixes of the per-session events.
export const SessionEventPrefix = {
  AGENT_OUTPUT: 'agent-output:',
  AGENT_EXIT: 'agent-exit:',
  AGENT_TRANSCRIPT: 'agent-transcript:',
  EDITOR_ASSISTANT: 'editor-assistant:',
} as const;

export type SessionEventPrefixName = (typeof SessionEventPrefix)[keyof typeof SessionEventPrefix];
export type SessionEventName = `${SessionEventPrefixName}${string}`;

// The event of one session: `sessionEvent(SessionEventPrefix.AGENT_OUTPUT, 'a3')`
// is "agent-output:a3".
export function sessionEvent<P extends SessionEventPrefixName>(prefix: P, sessionId: string): `${P}${string}` {
  return `${prefix}${sessionId}`;
}

// `editor-assistant:<request id>`: the "data: " lines of the assistant's
// answer as they arrive; the request's last event carries `end` instead.
export interface StreamEndPayload {
  outcome: 'done' | 'http' | 'no_body' | 'network' | 'not_signed_in' | 'cancelled';
  status?: number;
  text?: string;
}

export interface EditorAssistantPayload {
  lines?: string[];
  end?: StreamEndPayload;
}

// Every back-end event name and every session prefix, in the order above.
export const BACKEND_EVENT_NAMES: readonly BackendEventName[] = Object.values(BackendEvent);
export const SESSION_EVENT_PREFIXES: readonly SessionEventPrefixName[] = Object.values(SessionEventPrefix);

// `index-updated`: the project folder whose index job ran.
export interface FileRestoredPayload {
  path: string;
}

export interface IndexUpdatedPayload {
  project: string;
}

// `claude-runtime-progress`: bytes of the pinned runtime received so far; total 0
// when the host gave no length; done only in the last event of an install.
export interface SyncCollectionDonePayload {
  cardsDeleted: number;
  cardsSynced: number;
  name: string;
  // Card files changed on this computer, kept instead of the portal's version.
  cardsKeptLocal: number;
  // Of those, the cards the portal changed too (the team's version kept).
  cardsTeamDiffers?: number;
}

export interface RuntimeProgressPayload {
  done: boolean;
  downloaded: number;
  total: number;
}

// `bootstrap-progress`: one step of a project's first curation.
export interface BootstrapProgressPayload {
  project: string;
  stage: string;
  done: number;
  total: number;
}

// `bootstrap-done`: the end of a first curation, with its summary or error.
export interface BootstrapDonePayload {
  project: string;
  summary?: {
    sessions: number;
    fragments: number;
    chosen: number;
    batches: number;
    facts: number;
    tasks: number;
    failed: number;
  };
  error?: string;
}

// The back-end events that carry a payload today; every other one carries
// null.
interface EventsWithPayload {
  'workspace-changed': string; // the new workspace root
  'configs-updated': number; // how many managed files were rewritten
  'index-updated': IndexUpdatedPayload;
  'bootstrap-progress': BootstrapProgressPayload;
  'bootstrap-done': BootstrapDonePayload;
  'file-restored': FileRestoredPayload;
  'claude-runtime-progress': RuntimeProgressPayload;
  'open-view': string; // the view to show
  'sync-collection-done': SyncCollectionDonePayload;
  'sync-complete': string; // the time the pass completed
  'sync-error': string; // the error text
}

// A key above that is no event name turns every payload type into never.
type OnlyEventNames<T> = Exclude<keyof T, BackendEventName> extends never ? T : never;
type KnownPayloads = OnlyEventNames<EventsWithPayload>;

// The payload of each back-end event.
export type BackendEventPayloads = {
  [N in BackendEventName]: N extends keyof KnownPayloads ? KnownPayloads[N] : null;
};

// The payload type of an event by its name; unknown for names without one.
export type EventPayload<N extends string> = N extends BackendEventName ? BackendEventPayloads[N] : unknown;
