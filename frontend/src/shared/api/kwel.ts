// The judgement service: ask one question, read whether the service can be
// used now, and change the background-analysis setting and the first-use
// notice. A failed `kwelDecide` rejects with one of the reason codes below.
//
//   kwel_decide { kind, input, project? }  -> KwelDecision
//   kwel_status                            -> KwelStatus
//   set_background_analysis { mode }       -> null
//   dismiss_kwel_notice                    -> null
//   mark_kwel_notice_shown                 -> boolean

import { invokeCommand, isErrorCode } from '../ipc';

export const KWEL_REASONS = [
  'kwel_off',
  'kwel_disabled',
  'rate_limited',
  'kwel_unavailable',
  'no_portal',
  'invalid_input',
  'notice_pending',
] as const;
export type KwelReason = (typeof KWEL_REASONS)[number];

export type KwelKind =
  'session_worth' | 'fact_filter' | 'note_kind' | 'sentence_kind' | 'today_pick' | 'paragraph_check';

export interface KwelDecision {
  kind: KwelKind;
  result: unknown;
  confidence: number;
  decisionId: string;
}

export interface KwelStatus {
  enabled: boolean;
  mode: 'kwel' | 'agent' | 'off';
  reason?: KwelReason;
  region: string;
  dailyLimit?: number;
  usedToday?: number;
  notice: boolean;
  noticeShown: boolean;
}

export const kwelDecide = (kind: KwelKind, input: Record<string, unknown>, project?: string) =>
  invokeCommand<KwelDecision>('kwel_decide', project === undefined ? { kind, input } : { kind, input, project });
export const kwelStatus = () => invokeCommand<KwelStatus>('kwel_status');
export const setBackgroundAnalysis = (mode: 'kwel' | 'agent' | 'off') =>
  invokeCommand<null>('set_background_analysis', { mode });
export const dismissKwelNotice = () => invokeCommand<null>('dismiss_kwel_notice');
export const markKwelNoticeShown = () => invokeCommand<boolean>('mark_kwel_notice_shown');

// Whether a rejection's text is one of the reason codes.
export const isKwelReason = (text: unknown): text is KwelReason =>
  typeof text === 'string' && (KWEL_REASONS as readonly string[]).includes(text);

// Answers of the judgement service count only at this confidence or more.
export const KWEL_MIN_CONFIDENCE = 0.7;

export function isConfident(decision: { confidence?: unknown } | null | undefined): boolean {
  return typeof decision?.confidence === 'number' && decision.confidence >= KWEL_MIN_CONFIDENCE;
}

// The judgement service's refusals are its reasons.
export type KwelErrorCode = KwelReason;

// The judgement service's error code of a failure (raw, with a detail or
// already translated), else null.
export function kwelErrorCode(error: unknown): KwelErrorCode | null {
  return KWEL_REASONS.find((code) => isErrorCode(error, code)) ?? null;
}
