// Claude Code transcripts of the agent runtime: the last session of a
// folder, the recent main-thread lines of a session, and live tails keyed by
// the tab's id. A tail's lines arrive as `agent-transcript:<id>`, each the
// raw JSON line as a string; subscribe before starting the tail.
//
//   last_session { cwd }               -> string | null
//   transcript_last { sessionId }      -> string[]
//   transcript_tail { id, sessionId }  -> null
//   transcript_stop { id }             -> null
//   debug_log { line }                 -> null

import { invokeCommand } from '../ipc';

export const lastSession = (cwd: string) => invokeCommand<string | null>('last_session', { cwd });
export const transcriptLast = (sessionId: string) => invokeCommand<string[]>('transcript_last', { sessionId });
export const transcriptTail = (id: string, sessionId: string) =>
  invokeCommand<null>('transcript_tail', { id, sessionId });
export const transcriptStop = (id: string) => invokeCommand<null>('transcript_stop', { id });
export const debugLog = (line: string) => invokeCommand<null>('debug_log', { line });
