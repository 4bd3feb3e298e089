// The friction log of agent sessions, its report and the session scanner.
// Every harvest or scan that added entries, and every generated, applied or
// rejected report, is followed by `friction-changed` (no payload); a scan
// started by `scan_sessions_now` ends with `background-changed`.
//
//   friction_entries { days? }        -> FrictionEntry[] (newest first, at most 500)
//   friction_summary                  -> FrictionSummary
//   friction_last_scan                -> number (Unix seconds, 0 when never scanned)
//   scan_sessions_now                 -> boolean (false while a scan runs)
//   generate_friction_report { days? } -> ReportProposal (async: a claude run)
//   list_friction_report              -> ReportProposal | null
//   apply_friction_report { decision } -> string (the written file's path)
//   reject_friction_report            -> null

import { invokeCommand } from '../ipc';

export type FrictionSurface = 'project' | 'document' | 'external';
export type FrictionCategory = 'permissions' | 'access' | 'tooling' | 'context' | 'ux' | 'other';

export interface FrictionEntry {
  ts: number;
  date: string;
  sid: string;
  surface: FrictionSurface | string;
  project: string | null;
  source: 'signal' | 'llm' | string;
  category: FrictionCategory | string;
  tool: string | null;
  description: string;
  evidence: string | null;
}

export interface FrictionSummary {
  total: number;
  byCategory: Record<string, number>;
  bySurface: Record<string, number>;
  topTools: [string, number][];
  recent: FrictionEntry[];
}

export interface ReportProposal {
  created_at: number;
  date: string;
  title: string;
  body: string;
  entries: number;
  days: number;
}

export const frictionEntries = (days?: number | null) =>
  invokeCommand<FrictionEntry[]>('friction_entries', { days: days ?? null });
export const frictionSummary = () => invokeCommand<FrictionSummary>('friction_summary');
export const frictionLastScan = () => invokeCommand<number>('friction_last_scan');
export const scanSessionsNow = () => invokeCommand<boolean>('scan_sessions_now');
export const generateFrictionReport = (days?: number | null) =>
  invokeCommand<ReportProposal>('generate_friction_report', { days: days ?? null });
export const listFrictionReport = () => invokeCommand<ReportProposal | null>('list_friction_report');
export const applyFrictionReport = (decision: ReportProposal) =>
  invokeCommand<string>('apply_friction_report', { decision });
export const rejectFrictionReport = () => invokeCommand<null>('reject_friction_report');
