// The rules of a knowledge tab, kept apart from its views: who may use the
// tab, what goes with a question as history, how long a paused assistant is
// waited for, which UI text an error becomes, the card filters and the chat
// as it is stored on this computer.
//
// Everything here is a pure function of its arguments (the clock comes in
// as a number), so the tab's hook and the tests share one set of rules.

import type { Identity } from '../../shared/api/account';
import type { AnswerSource } from '../../shared/api/knowledge_questions';
import type { SyncedCard, TeamCollectionView } from '../../shared/api/synced_collections';
import { formatDate, formatDecimal, formatTime, toDate } from '../../shared/dates';
import { shownError } from '../../shared/ipc';

// ---------------------------------------------------------------- plan

export type AccountPlan = 'org' | 'free' | 'anon';

// "org" for an identity with a team, "free" for one without; without an
// identity the mirrored collections decide.
export function accountPlan(identity: Identity | null, collections: readonly TeamCollectionView[]): AccountPlan {
  if (identity) return identity.teams.length > 0 ? 'org' : 'free';
  return collections.length > 0 ? 'org' : 'anon';
}

// ---------------------------------------------------------------- chat

export interface ChatMessage {
  role: 'user' | 'assistant';
  text: string;
  citations?: AnswerSource[];
  question?: string;
  messageId?: number | null;
  conversationId?: string | null;
  cardIds?: string[];
  minScore?: number | null;
  error?: boolean;
  paused?: boolean;
  rated?: 'up' | 'down';
}

export const HISTORY_PAIRS = 6;
export const MAX_PAUSED_RETRIES = 5;
export const STORED_MESSAGES = 40;
export const MAX_REPORT_COMMENT = 1000;
export const CLAMP_STATEMENT = 220;
export const COLLAPSED_QUERIES = 4;
export const FLASH_DELAY_MS = 60;
export const FLASH_MS = 2600;

// The question-and-answer pairs that go with a new question: each user
// message directly followed by an assistant message without error, the
// last six.
export function historyPairs(messages: readonly ChatMessage[]): [string, string][] {
  const pairs: [string, string][] = [];
  for (let i = 0; i + 1 < messages.length; i += 1) {
    const asked = messages[i]!;
    const answered = messages[i + 1]!;
    if (asked.role === 'user' && answered.role === 'assistant' && !answered.error && !answered.paused) {
      pairs.push([asked.text, answered.text]);
    }
  }
  return pairs.slice(-HISTORY_PAIRS);
}

// Whether an assistant message may be rated or reported.
export function canRate(message: ChatMessage): boolean {
  return message.role === 'assistant' && !message.error && !message.paused && typeof message.messageId === 'number';
}

// ---------------------------------------------------------------- pauses

const PAUSE_MARK = 'AssistantUnavailable:';
const MIN_PAUSE_WAIT_MS = 15_000;
const MAX_PAUSE_WAIT_MS = 30 * 60_000;
const UNKNOWN_PAUSE_WAIT_MS = 60_000;

export interface Pause {
  // The end of the pause, when the error names a valid date-time.
  until: Date | null;
}

// The pause an ask error announces, or null when it is no pause.
export function pauseOf(error: string): Pause | null {
  const at = error.indexOf(PAUSE_MARK);
  if (at < 0) return null;
  const rest = error.slice(at + PAUSE_MARK.length).trim();
  const time = rest === '' ? Number.NaN : Date.parse(rest);
  return { until: Number.isNaN(time) ? null : new Date(time) };
}

// How long to wait before asking a paused assistant again: until the pause
// ends and a second more, within 15 s and 30 min; a minute when the end is
// not known.
export function pauseWaitMs(pause: Pause, now: number): number {
  if (!pause.until) return UNKNOWN_PAUSE_WAIT_MS;
  const wait = pause.until.getTime() - now + 1000;
  return Math.min(MAX_PAUSE_WAIT_MS, Math.max(MIN_PAUSE_WAIT_MS, wait));
}

// What a failed question leads to: another try after a wait while the
// assistant is paused and fewer than five tries were made, else its error.
export function pausedRetry(error: string, retries: number, now: number): { pause: Pause; waitMs: number } | null {
  const pause = pauseOf(error);
  if (!pause || retries >= MAX_PAUSED_RETRIES) return null;
  return { pause, waitMs: pauseWaitMs(pause, now) };
}

// The end of a pause as the paused message shows it: hours and minutes in
// local time, two digits each.
export function pauseClock(until: Date): string {
  return formatTime(until);
}

// ---------------------------------------------------------------- errors

export interface ErrorText {
  key: string;
  args?: Record<string, string>;
}

// The UI text of a failed question; the first rule that matches wins.
export function askErrorText(error: string, backendProfile: string | null): ErrorText {
  if (error.includes('Unauthorized')) return { key: 'know.askError.unauthorized' };
  if (error === 'offline') return { key: 'know.askError.offline' };
  if (error === 'unknown') return { key: 'know.askError.timeout' };
  if (error.includes('Forbidden:desktop_only')) return { key: 'know.askError.desktopOnly' };
  if (error.includes('RateLimited')) return { key: 'know.askError.rateLimited' };
  if (error.includes('NotFound')) return { key: 'know.askError.notFound' };
  if (backendProfile === 'portal') {
    if (/\b503\b/.test(error)) return { key: 'know.askError.paused' };
    if (/\b403\b/.test(error)) return { key: 'know.askError.disabled' };
  }
  return { key: 'know.askError.other', args: { error: shownError(error) } };
}

// The UI text of a failed paragraph report; the first rule that matches wins.
export function pageReportErrorText(error: string): ErrorText {
  if (error.includes('Stale') || error.includes('paragraph_out_of_range')) {
    return { key: 'know.reportError.stale' };
  }
  if (error.includes('page_not_found') || error.includes('version_not_found')) {
    return { key: 'know.reportError.gone' };
  }
  if (error.includes('Unauthorized')) return { key: 'know.reportError.unauthorized' };
  if (error.includes('RouteMissing')) return { key: 'know.reportError.route' };
  if (error === 'offline') return { key: 'know.reportError.offline' };
  if (error === 'unknown') return { key: 'know.reportError.unknown' };
  return { key: 'know.reportError.other' };
}

// Whether a failed manifest read means "sign in first" rather than a fault.
export function needsConnect(error: string, notSignedInText: string): boolean {
  return (
    error === 'not_signed_in' ||
    error.startsWith('not_signed_in:') ||
    error === notSignedInText ||
    error.includes('No token') ||
    error.includes('Unauthorized')
  );
}

// ---------------------------------------------------------------- cards

// A card to show highlighted; `seq` tells a second request for the same
// card from the first.
export interface Highlight {
  id: string;
  seq: number;
}

export const CARD_TYPES = ['procedure', 'fact', 'concept', 'comparison', 'insight', 'reference'] as const;

export interface TypeChip {
  type: string;
  count: number;
  // Whether the label is the catalogue's (the fixed types) or the type itself.
  known: boolean;
}

// One chip per card type: the fixed types in their order (with a count of
// 0 where none is present), then the other types found, sorted.
export function typeChips(cards: readonly SyncedCard[]): TypeChip[] {
  const counts = new Map<string, number>();
  for (const card of cards) counts.set(card.cardType, (counts.get(card.cardType) ?? 0) + 1);
  const fixed: readonly string[] = CARD_TYPES;
  const chips: TypeChip[] = CARD_TYPES.map((type) => ({ type, count: counts.get(type) ?? 0, known: true }));
  const others = [...counts.keys()].filter((type) => !fixed.includes(type)).sort();
  for (const type of others) chips.push({ type, count: counts.get(type)!, known: false });
  return chips;
}

// The text a card's search looks in: its title, id, source, statement and
// queries, lower-cased.
export function searchText(card: SyncedCard): string {
  return [card.title, card.id, card.source ?? '', card.statement, ...card.queries].join('\u0000').toLocaleLowerCase();
}

// The cards a filter and a search leave, in the list's order. The search
// matches the title, id, source, statement or any query, ignoring case;
// `texts` are the cards' search texts when the caller keeps them.
export function filterCards(
  cards: readonly SyncedCard[],
  type: string | null,
  search: string,
  texts: readonly string[] = cards.map(searchText),
): SyncedCard[] {
  const needle = search.trim().toLocaleLowerCase();
  return cards.filter(
    (card, i) => (type === null || card.cardType === type) && (needle === '' || texts[i]!.includes(needle)),
  );
}

// How many cards the view draws at first, and how many more each time the
// end of the list scrolls into sight.
export const CARDS_PAGE = 24;

// Importance and confidence: two decimals with the language's decimal sign.
export function formatScore(value: number): string {
  return formatDecimal(value, 2);
}

export function isClamped(statement: string): boolean {
  return statement.length > CLAMP_STATEMENT;
}

// The queries a card shows: four while collapsed, with the number of the
// others for the "+" chip.
export function visibleQueries(queries: readonly string[], expanded: boolean): { shown: string[]; more: number } {
  if (expanded || queries.length <= COLLAPSED_QUERIES) return { shown: [...queries], more: 0 };
  return { shown: queries.slice(0, COLLAPSED_QUERIES), more: queries.length - COLLAPSED_QUERIES };
}

// ---------------------------------------------------------------- citations

// A citation's text: title and document joined by " — ", else its id, else
// null (the view then writes its "source" label).
export function citationTitle(citation: AnswerSource): string | null {
  const parts = [citation.title, citation.document].filter((part): part is string => !!part);
  if (parts.length > 0) return parts.join(' — ');
  return citation.id || null;
}

// ---------------------------------------------------------------- storage

// The chat as it is stored: its last forty messages.
export function chatToStore(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.slice(-STORED_MESSAGES);
}

// A stored chat read back: well-formed messages only, and a message that
// was waiting for a paused assistant becomes an error, since its retry did
// not outlive the tab.
export function chatFromStore(stored: unknown, wasPausedText: string): ChatMessage[] {
  if (!Array.isArray(stored)) return [];
  const messages: ChatMessage[] = [];
  for (const entry of stored) {
    if (entry === null || typeof entry !== 'object') continue;
    const message = entry as ChatMessage;
    if ((message.role !== 'user' && message.role !== 'assistant') || typeof message.text !== 'string') continue;
    messages.push(message.paused ? { ...message, paused: false, error: true, text: wasPausedText } : message);
  }
  return chatToStore(messages);
}

// ---------------------------------------------------------------- reports

export type ReportKind = 'outdated' | 'incorrect' | 'missing';
export const REPORT_KINDS: readonly ReportKind[] = ['outdated', 'incorrect', 'missing'];

// The parts of the effect line under a report form, as catalogue keys with
// their arguments, in the order they are listed.
export function reportEffect(target: 'paragraph' | 'answer', cardIds: readonly string[], comment: string): ErrorText[] {
  const parts: ErrorText[] =
    target === 'paragraph'
      ? [{ key: 'know.report.paragraph' }]
      : [{ key: 'know.report.question' }, { key: 'know.report.answer' }];
  if (cardIds.length === 1) parts.push({ key: 'know.report.card', args: { id: cardIds[0]! } });
  else if (cardIds.length > 1) parts.push({ key: 'know.report.cards', args: { ids: cardIds.join(', ') } });
  if (comment.trim() !== '') parts.push({ key: 'know.report.comment' });
  return parts;
}

// A report's comment as it is sent: trimmed, null when empty.
export function reportComment(text: string): string | null {
  const trimmed = text.trim().slice(0, MAX_REPORT_COMMENT);
  return trimmed === '' ? null : trimmed;
}

// ---------------------------------------------------------------- pages

// The approval line of a page version: the approver and the acceptance date
// with its year, or null when neither is known.
export function approvalParts(acceptedBy: string | null, acceptedAt: string | null): string[] | null {
  const parts: string[] = [];
  if (acceptedBy) parts.push(acceptedBy);
  if (acceptedAt) {
    const day = formatDate(toDate(acceptedAt), { year: true });
    if (day !== '') parts.push(day);
  }
  return parts.length > 0 ? parts : null;
}

// The first view of a tab: its pages when it has any, else the chat.
export function firstView(pageCount: number): 'pages' | 'chat' {
  return pageCount > 0 ? 'pages' : 'chat';
}
