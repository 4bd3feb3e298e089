// The assistant panel's rules, free of the view: the chat file's text (the
// back end keeps the file beside the edited one), the model tier, the
// selection note, the request's history, the stream's events and what a
// finished, failed or stopped answer leaves as the reply and in the history.

import type { ChatHistoryEntry } from '../shared/api/editor_assistant';
import { jsonPieces } from '../shared/core';
import { type EditProposal } from './edit_proposals';

export interface ChatMessage {
  role: 'user' | 'ai';
  text: string;
  hasDiff?: boolean;
}

export interface BlockRange {
  startBlock: number;
  endBlock: number;
  blockCount: number;
}

export const MODEL_TIERS = ['best', 'medium', 'cheap'] as const;
export type ModelTier = (typeof MODEL_TIERS)[number];

// Any other stored value is the default.
export function modelTierOf(stored: string | null): ModelTier {
  return (MODEL_TIERS as readonly string[]).includes(stored ?? '') ? (stored as ModelTier) : 'medium';
}

export interface SavedChat {
  messages: ChatMessage[];
  llmHistory: ChatHistoryEntry[];
}

// A chat file's conversation; null for a missing, empty or invalid file or
// one without messages.
export function parseChatFile(text: string | null): SavedChat | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { messages, llmHistory } = value as { messages?: unknown; llmHistory?: unknown };
  if (!Array.isArray(messages)) return null;
  const shown = messages
    .filter(
      (m): m is ChatMessage =>
        typeof m === 'object' && m !== null && (m.role === 'user' || m.role === 'ai') && typeof m.text === 'string',
    )
    .map((m) => ({ role: m.role, text: m.text, ...(m.hasDiff ? { hasDiff: true } : {}) }));
  if (shown.length === 0) return null;
  const history = Array.isArray(llmHistory)
    ? llmHistory.filter(
        (h): h is ChatHistoryEntry =>
          typeof h === 'object' &&
          h !== null &&
          (h.role === 'user' || h.role === 'assistant') &&
          typeof h.content === 'string',
      )
    : [];
  return { messages: shown, llmHistory: history };
}

// The chat file's text, in pieces: JSON with an indent of two, the reply
// of megabytes among the messages cut into slices that are made one at a
// time (see useAssistant).
export function chatFilePieces(messages: ChatMessage[], history: ChatHistoryEntry[]): Generator<string> {
  const saved = messages.map((m) => ({ role: m.role, text: m.text, hasDiff: m.hasDiff ?? false }));
  return jsonPieces({ messages: saved, llmHistory: history }, 2);
}

export const HISTORY_SENT = 20;

// The entries a request carries: the last 20, the current user entry last.
export function historyToSend(history: readonly ChatHistoryEntry[]): ChatHistoryEntry[] {
  return history.slice(-HISTORY_SENT);
}

export function selectionNote(range: BlockRange): string {
  return (
    `Użytkownik zaznaczył fragment dokumentu (bloki ${range.startBlock}–${range.endBlock}). ` +
    'Edytuj TYLKO w ramach tego zaznaczenia.'
  );
}

export function requestMessage(text: string, range: BlockRange | null): string {
  return range ? `${selectionNote(range)}\n\n${text}` : text;
}

// The top-level block range of a selection, from each block's extent
// [from, to] in document positions; null for an empty selection or one
// outside every block.
export function blockRange(
  extents: readonly (readonly [number, number])[],
  from: number,
  to: number,
): BlockRange | null {
  if (from === to) return null;
  const start = extents.findIndex(([a, b]) => a <= from && from <= b);
  let end = -1;
  extents.forEach(([a, b], i) => {
    if (a <= to && to <= b) end = i;
  });
  if (start < 0 || end < start) return null;
  return { startBlock: start, endBlock: end, blockCount: end - start + 1 };
}

export function sameRange(a: BlockRange | null, b: BlockRange | null): boolean {
  return a === b || (a !== null && b !== null && a.startBlock === b.startBlock && a.endBlock === b.endBlock);
}

// The blocks sent for "request_document": all, or those of the range.
export function blocksToProvide<B extends { index: number }>(blocks: readonly B[], range: BlockRange | null): B[] {
  return range ? blocks.filter((b) => b.index >= range.startBlock && b.index <= range.endBlock) : [...blocks];
}

export type StreamEvent =
  | { type: 'status'; status: string }
  | { type: 'agent_message'; content: string }
  | { type: 'request_document'; conversationId: string }
  | { type: 'edit_proposal'; edits: EditProposal[] }
  | { type: 'editor_error'; message: string }
  | { type: 'done' };

const DATA_PREFIX = 'data: ';

// One line of the answer; null for a line without the prefix, JSON that
// does not parse, or another type.
export function parseStreamLine(line: string): StreamEvent | null {
  if (!line.startsWith(DATA_PREFIX)) return null;
  let value: unknown;
  try {
    value = JSON.parse(line.slice(DATA_PREFIX.length));
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { type, data } = value as { type?: unknown; data?: Record<string, unknown> };
  const field = (name: string) => {
    const v = data && typeof data === 'object' ? data[name] : undefined;
    return typeof v === 'string' ? v : '';
  };
  switch (type) {
    case 'status':
      return { type, status: field('status') };
    case 'agent_message':
      return { type, content: field('content') };
    case 'request_document':
      return { type, conversationId: field('conversation_id') };
    case 'edit_proposal': {
      const edits = data && Array.isArray(data.edits) ? (data.edits as unknown[]).filter(isEdit) : [];
      return { type, edits };
    }
    case 'editor_error':
      return { type, message: field('message') };
    case 'done':
      return { type };
    default:
      return null;
  }
}

function isEdit(value: unknown): value is EditProposal {
  if (typeof value !== 'object' || value === null) return false;
  const { blockIndex, action } = value as Record<string, unknown>;
  return (
    Number.isInteger(blockIndex) &&
    (blockIndex as number) >= 0 &&
    (action === 'replace' || action === 'insert' || action === 'delete')
  );
}

// Texts the answer's rules put in the reply, in the UI's language.
export interface TurnTexts {
  error: (message: string) => string;
  diffProposed: string;
}

// One answer as it streams.
export interface Turn {
  // The reply as shown (empty: not shown).
  reply: string;
  // The text streamed since the start or the last proposal.
  streamed: string;
  proposed: boolean;
  status: string;
}

export const NEW_TURN: Turn = { reply: '', streamed: '', proposed: false, status: '' };

export type TurnEffect =
  { kind: 'requestDocument'; conversationId: string } | { kind: 'proposal'; edits: EditProposal[] } | null;

export function applyStreamEvent(
  turn: Turn,
  event: StreamEvent,
  texts: TurnTexts,
  fetchingDoc: string,
): { turn: Turn; effect: TurnEffect } {
  switch (event.type) {
    case 'status':
      return { turn: { ...turn, status: event.status }, effect: null };
    case 'agent_message': {
      const streamed = turn.streamed + event.content;
      return { turn: { ...turn, streamed, reply: streamed, status: '' }, effect: null };
    }
    case 'request_document':
      return {
        turn: { ...turn, status: fetchingDoc },
        effect: { kind: 'requestDocument', conversationId: event.conversationId },
      };
    case 'edit_proposal':
      return {
        turn: { ...turn, status: '', proposed: true, streamed: '' },
        effect: { kind: 'proposal', edits: event.edits },
      };
    case 'editor_error':
      return { turn: { ...turn, reply: texts.error(event.message) }, effect: null };
    case 'done':
      return { turn: { ...turn, status: '' }, effect: null };
  }
}

export interface TurnOutcome {
  // The reply left (null: removed).
  reply: ChatMessage | null;
  // What joins the history.
  history: ChatHistoryEntry | null;
}

// The end of a stream that ran to its end.
export function finishTurn(turn: Turn, texts: TurnTexts): TurnOutcome {
  if (turn.proposed) {
    return {
      reply: { role: 'ai', text: texts.diffProposed, hasDiff: true },
      history: { role: 'assistant', content: texts.diffProposed },
    };
  }
  if (turn.streamed !== '') {
    return { reply: { role: 'ai', text: turn.reply }, history: { role: 'assistant', content: turn.streamed } };
  }
  return { reply: turn.reply === '' ? null : { role: 'ai', text: turn.reply }, history: null };
}

// A stopped answer keeps what it showed; nothing joins the history.
export function stopTurn(turn: Turn): TurnOutcome {
  return { reply: turn.reply === '' ? null : { role: 'ai', text: turn.reply }, history: null };
}

// A failed answer (not stopped): the connection error with its message.
export function failTurn(message: string, connectionError: (message: string) => string): TurnOutcome {
  return { reply: { role: 'ai', text: connectionError(message) }, history: null };
}

// The failure text of a stream's end, or null when it ran to its end.
export function endFailure(end: { outcome: string; status?: number; text?: string }): string | null {
  switch (end.outcome) {
    case 'done':
    case 'cancelled':
      return null;
    case 'http':
      return `HTTP ${end.status ?? 0}: ${end.text ?? ''}`;
    case 'no_body':
      return 'No response body';
    default:
      return end.text ?? end.outcome;
  }
}

// The callback id of a collection from its `.config` file's text.
export function callbackIdOf(configText: string | null): string {
  if (!configText) return '';
  try {
    const value = JSON.parse(configText) as { callbackId?: unknown };
    return typeof value.callbackId === 'string' ? value.callbackId : '';
  } catch {
    return '';
  }
}
