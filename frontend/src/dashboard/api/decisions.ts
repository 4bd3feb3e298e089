// Judgement-service answers and activity undo.

import { invokeCommand, isErrorCode } from '../../shared/ipc';
import { KWEL_REASONS, type KwelReason } from '../../shared/api/kwel';

// Answers of the judgement service count only at this confidence or more.
export const KWEL_MIN_CONFIDENCE = 0.7;

export function isConfident(decision: { confidence?: unknown } | null | undefined): boolean {
  return typeof decision?.confidence === 'number' && decision.confidence >= KWEL_MIN_CONFIDENCE;
}

// The judgement service's refusals are its reasons (shared/api/kwel.ts).
export type KwelErrorCode = KwelReason;

// The judgement service's error code of a failure (raw, with a detail or
// already translated), else null.
export function kwelErrorCode(error: unknown): KwelErrorCode | null {
  return KWEL_REASONS.find((code) => isErrorCode(error, code)) ?? null;
}

// The commands an activity entry may name as its undo.
export const UNDO_COMMANDS: readonly string[] = [
  'undo_note',
  'undo_session_fact',
  'undo_session_batch',
  'undo_digest_journal',
  'undo_digest_suggestion',
  'undo_memory_proposal',
  'undo_project_blocker',
  'undo_doc_fact',
  'undo_doc_task',
  'session_task_undo',
  'undo_task_move',
  'set_file_status',
  'promote_fact',
];

export interface UndoRecord {
  cmd: string;
  args?: Record<string, unknown> | null;
}

export interface ActivityEntry {
  undo?: UndoRecord | null;
  undone_at?: unknown;
  [key: string]: unknown;
}

// Whether an activity entry offers undo: it has an undo record of one of the
// commands above and was not undone yet.
export function canUndoActivity(entry: ActivityEntry | null | undefined): boolean {
  const undo = entry?.undo;
  return !!undo && typeof undo.cmd === 'string' && UNDO_COMMANDS.includes(undo.cmd) &&
    (entry.undone_at === undefined || entry.undone_at === null);
}

// Runs an activity entry's undo. The log lives in the workspace, where any
// program may write, so only the undo commands above are run.
export function runActivityUndo<T = unknown>(undo: UndoRecord): Promise<T> {
  if (!undo || typeof undo.cmd !== 'string' || !UNDO_COMMANDS.includes(undo.cmd)) {
    return Promise.reject(`not an undo command: ${String(undo?.cmd)}`);
  }
  const args = undo.args && typeof undo.args === 'object' ? undo.args : {};
  return invokeCommand<T>(undo.cmd, args);
}
