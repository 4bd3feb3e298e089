// The margin's rules, free of the page: the effective mode, which
// paragraphs may be assessed and which one goes next, the rate limit, the
// classification of a verdict into an item, the texts drawn from a
// paragraph, the rows and the marks they give the editor. Times are
// milliseconds handed in by the caller, so the rules run on any clock.

import type { KnowledgeCandidate } from '../../shared/api/margin';
import { type KwelStatus, isConfident } from '../../shared/api/kwel';
import type { Locale } from '../../shared/core';
import { formatDate } from '../../shared/dates';
import type { Plan } from '../shell/plan';
import type { ParagraphBlock } from './paragraphs';

export type { Plan };

// What the editor draws for the margin: a tone per paragraph hash, the
// hashes underlined as contradictions, the selected paragraph.
export interface MarginMarks {
  active: boolean;
  tones: Record<string, string>;
  wavy: string[];
  selected: number | null;
}
export type MarginMode = 'kwel' | 'agent' | 'off';
export type StopState = 'off' | 'gone' | null;

export const EDIT_PAUSE_SENTENCE_MS = 1500;
export const EDIT_PAUSE_MS = 6000;
export const RATE_WINDOW_MS = 60_000;
export const RATE_MAX_CALLS = 6;
export const MAX_ASSESSED = 60;
export const BACKOFF_MS = 60_000;
export const STATEMENT_MAX = 600;
export const TASK_MAX = 200;
export const QUOTE_MAX = 70;

export interface Sentence {
  kind: string;
  confidence: number;
}

export interface Relation {
  id: string;
  relation: string;
  confidence: number;
}

export interface ParagraphVerdict {
  sentence: Sentence | null;
  relations: Relation[];
  candidates: KnowledgeCandidate[];
}

export type VerdictCache = Map<string, ParagraphVerdict>;

export const verdictKey = (plan: Plan, hash: string) => `${plan}:${hash}`;

export type MarginItem =
  | { kind: 'conflict' | 'note' | 'agrees' | 'unchecked'; cand: KnowledgeCandidate; confidence: number }
  | { kind: 'task'; text: string }
  | { kind: 'fact'; statement: string }
  | { kind: 'opinion' };

export type Resolution =
  | { kind: 'fixed' | 'cited'; before: string }
  | { kind: 'reported'; file: string; hash: string; shared: boolean }
  | { kind: 'sent'; reportId: number }
  | { kind: 'kept' }
  | { kind: 'asked'; commentId: string; who: string }
  | { kind: 'saved'; decision: 'share' | 'keep'; file: string; hash: string; shared: boolean }
  | { kind: 'added'; line: number; text: string };

export interface Decision {
  item: MarginItem;
  res: Resolution;
}

export type Phase = 'idle' | 'thinking' | 'queued' | 'off';

export interface MarginRow {
  n: number;
  hash: string | null;
  item: MarginItem | null;
  res: Resolution | null;
  phase: Phase | null;
}

export interface LiveParagraph {
  n: number;
  at: number;
}

// ---------------------------------------------------------------- mode

export interface EffectiveMode {
  mode: MarginMode;
  quiet: boolean;
}

const QUIET_REASONS = new Set(['kwel_unavailable', 'no_portal', 'notice_pending']);

export function effectiveMode(
  status: Pick<KwelStatus, 'mode' | 'enabled' | 'reason'> | null,
  stop: StopState,
): EffectiveMode {
  if (!status) return { mode: 'off', quiet: false };
  if (status.mode !== 'kwel') return { mode: status.mode, quiet: false };
  if (stop === 'off' || (!status.enabled && status.reason === 'kwel_disabled')) return { mode: 'off', quiet: false };
  if (stop === 'gone') return { mode: 'kwel', quiet: true };
  return { mode: 'kwel', quiet: !status.enabled && QUIET_REASONS.has(status.reason ?? '') };
}

// What of a status clears the stop state when it changes.
export const statusSignature = (status: Pick<KwelStatus, 'mode' | 'enabled' | 'reason'> | null) =>
  status ? `${status.mode}|${status.enabled}|${status.reason ?? ''}` : '';

// ---------------------------------------------------------------- texts

export function cardCitation(id: string): string {
  return `[${id}](mvl:card/${encodeURIComponent(id)})`;
}

export function noteCitation(id: string): string {
  return `[[${id.replace(/\.md$/i, '')}]]`;
}

export const citationOf = (cand: Pick<KnowledgeCandidate, 'id' | 'kind'>) =>
  cand.kind === 'card' ? cardCitation(cand.id) : noteCitation(cand.id);

// The paragraph's words as a reader sees them, without Markdown.
export function plainText(text: string): string {
  return text
    .replace(/^[ \t]*>[ ]?/gm, '')
    .replace(/\s?\[[^\]\n]*\]\(mvl:card\/[^)\s]*\)/g, '')
    .replace(/(?<!\[)\[([^\][\n]*)\]\([^)\n]*\)/g, '$1')
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d+\.)[ \t]+/gm, '')
    .replace(/\[\[([^\]|\n]*)\|([^\]\n]*)\]\]/g, '$2')
    .replace(/\[\[([^\]\n]*)\]\]/g, '$1')
    .replace(/\*\*|__|`/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

export function isAssessable(block: Pick<ParagraphBlock, 'kind' | 'text'>): boolean {
  if (block.kind !== 'para' && block.kind !== 'list' && block.kind !== 'quote') return false;
  const plain = plainText(block.text);
  return [...plain].length >= 12 && plain.split(' ').filter(Boolean).length >= 3;
}

// Whether a text ends a sentence, closing quotes, brackets and emphasis
// marks after the sentence mark aside.
export function endsSentence(text: string): boolean {
  return /[.!?…]$/.test(text.trim().replace(/[\s"'“”„‘’«»)\]}*_`]+$/u, ''));
}

// The text cut at `max` characters back to the last whitespace, with "…".
export function cutAtWord(text: string, max: number): string {
  if (text.length <= max) return text;
  const head = text.slice(0, max);
  const space = head.search(/\s\S*$/);
  return `${(space > 0 ? head.slice(0, space) : head).trimEnd()}…`;
}

export const statementOf = (text: string) => cutAtWord(plainText(text), STATEMENT_MAX);

export function taskTextOf(text: string): string {
  const bare = plainText(text)
    .replace(/^\[[ xX]\]\s*/, '')
    .replace(/^(?:do zrobienia|todo|to do|zadanie)\s*[:—–-]\s*/i, '')
    .replace(/[.!…\s]+$/u, '');
  const cut = cutAtWord(bare, TASK_MAX);
  return cut.charAt(0).toUpperCase() + cut.slice(1);
}

// The paragraph with the citation put after its words and before its
// final sentence marks; `selectEnd` is where the words before it end.
export function withCitation(text: string, citation: string): { text: string; selectEnd: number } {
  if (text.includes(citation)) return { text, selectEnd: text.length };
  const body = text.trimEnd();
  const marks = /[.!?…]*$/u.exec(body)?.[0] ?? '';
  const words = body.slice(0, body.length - marks.length).trimEnd();
  return { text: `${words} ${citation}${marks}`, selectEnd: words.length };
}

// The anchor of a comment on a paragraph: its first 120 plain characters.
export function commentAnchor(text: string): string {
  return text
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d+[.)])[ \t]+/gm, '')
    .replace(/\[\[([^\]|\n]*)\|([^\]\n]*)\]\]/g, '$2')
    .replace(/\[\[([^\]\n]*)\]\]/g, '$1')
    .replace(/\*\*|__|`/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 120);
}

const authorWord = (text: string) => text.trim().replace(/^@/, '').toLowerCase();

// How a comment names a note's author: the name before an at sign, its
// first word.
export function authorHandle(author: string): string {
  const bare = author.trim().replace(/^@/, '');
  const at = bare.indexOf('@');
  return (at >= 0 ? bare.slice(0, at) : bare).trim().split(/\s+/)[0] ?? '';
}

export function isOwnAuthor(author: string, identity: { name: string | null; email: string } | null): boolean {
  if (!identity) return false;
  const email = identity.email ?? '';
  const name = identity.name && identity.name.trim() !== '' ? identity.name : email;
  const own = [name, email, email.split('@')[0] ?? ''].map(authorWord).filter(Boolean);
  return own.includes(authorWord(author));
}

// The kept set of a file as stored: an array of strings, else empty.
export function parseKept(value: unknown): Set<string> {
  if (!Array.isArray(value)) return new Set();
  return new Set(value.filter((entry): entry is string => typeof entry === 'string'));
}

export const keptKey = (hash: string, candId: string) => `${hash}:${candId}`;

// ---------------------------------------------------------------- choice

export type Choice = { block: ParagraphBlock } | { wait: number } | null;

// The first assessable paragraphs, as many as are ever assessed.
export function assessedBlocks(blocks: readonly ParagraphBlock[]): ParagraphBlock[] {
  const out: ParagraphBlock[] = [];
  for (const block of blocks) {
    if (out.length >= MAX_ASSESSED) break;
    if (isAssessable(block)) out.push(block);
  }
  return out;
}

export function readyAt(block: ParagraphBlock, live: LiveParagraph): number {
  return live.at + (endsSentence(block.text) ? EDIT_PAUSE_SENTENCE_MS : EDIT_PAUSE_MS);
}

// The next paragraph to assess, else how long until a held-back one is
// ready, else null. `done` tells a paragraph that needs no assessment.
export function chooseNext(
  blocks: readonly ParagraphBlock[],
  live: LiveParagraph | null,
  now: number,
  done: (block: ParagraphBlock) => boolean,
): Choice {
  const open = assessedBlocks(blocks).filter((block) => !done(block));
  const held = live ? open.find((block) => block.n === live.n) : undefined;
  if (held && live) {
    const at = readyAt(held, live);
    if (now >= at) return { block: held };
    const rest = open.filter((block) => block !== held);
    return rest.length > 0 ? { block: rest[0] } : { wait: Math.max(0, at - now) };
  }
  return open.length > 0 ? { block: open[0] } : null;
}

// ---------------------------------------------------------------- rate

export type RateAnswer = { ok: true; stamps: number[] } | { ok: false; stamps: number[]; wait: number };

// Whether `cost` more calls fit the last minute; the stamps kept, plus one
// per call when they do.
export function rateCheck(stamps: readonly number[], now: number, cost: number): RateAnswer {
  const kept = stamps.filter((stamp) => now - stamp < RATE_WINDOW_MS);
  if (kept.length + cost <= RATE_MAX_CALLS) return { ok: true, stamps: [...kept, ...Array(cost).fill(now)] };
  const k = kept.length + cost - RATE_MAX_CALLS;
  const wait = k <= kept.length ? kept[k - 1] + RATE_WINDOW_MS - now : RATE_WINDOW_MS;
  return { ok: false, stamps: kept, wait: Math.max(1, wait) };
}

// ---------------------------------------------------------------- items

export function classify(
  verdict: ParagraphVerdict,
  plan: Plan,
  block: Pick<ParagraphBlock, 'hash' | 'text'>,
  kept: ReadonlySet<string>,
): MarginItem | null {
  const joined = verdict.relations
    .map((relation) => ({ relation, cand: verdict.candidates.find((c) => c.id === relation.id) }))
    .filter(
      (entry): entry is { relation: Relation; cand: KnowledgeCandidate } =>
        entry.cand !== undefined &&
        !kept.has(keptKey(block.hash, entry.cand.id)) &&
        !block.text.includes(citationOf(entry.cand)),
    )
    .sort((a, b) => b.relation.confidence - a.relation.confidence);
  const sure = (entry: { relation: Relation }) => isConfident(entry.relation);
  const find = (test: (entry: { relation: Relation; cand: KnowledgeCandidate }) => boolean) => joined.find(test);
  const carry = (
    kind: 'conflict' | 'note' | 'agrees' | 'unchecked',
    entry: { relation: Relation; cand: KnowledgeCandidate },
  ): MarginItem => ({ kind, cand: entry.cand, confidence: entry.relation.confidence });
  const sentence = verdict.sentence && isConfident(verdict.sentence) ? verdict.sentence.kind : null;

  const conflict =
    plan === 'org'
      ? find((e) => sure(e) && e.relation.relation === 'contradicts' && e.cand.kind === 'card')
      : undefined;
  if (conflict) return carry('conflict', conflict);
  const note =
    plan !== 'anon'
      ? find((e) => sure(e) && e.relation.relation === 'contradicts' && e.cand.kind === 'note')
      : undefined;
  if (note) return carry('note', note);
  const agrees =
    plan === 'org' ? find((e) => sure(e) && e.relation.relation === 'duplicate' && e.cand.kind === 'card') : undefined;
  if (agrees) return carry('agrees', agrees);
  if (sentence === 'task') return { kind: 'task', text: taskTextOf(block.text) };
  const unchecked = find((e) => !sure(e) && e.relation.relation === 'contradicts');
  if (unchecked) return carry('unchecked', unchecked);
  if (sentence === 'fact' && !joined.some((e) => sure(e) && e.relation.relation === 'duplicate')) {
    return { kind: 'fact', statement: statementOf(block.text) };
  }
  if (sentence === 'opinion') return { kind: 'opinion' };
  return null;
}

// ---------------------------------------------------------------- rows

export interface CitationRecord {
  item: MarginItem & { cand: KnowledgeCandidate };
  res: Resolution;
}

export interface RowInputs {
  blocks: readonly ParagraphBlock[];
  plan: Plan;
  mode: EffectiveMode;
  cache: VerdictCache;
  decisions: ReadonlyMap<string, Decision>;
  citations: readonly CitationRecord[];
  kept: ReadonlySet<string>;
  live: LiveParagraph | null;
  edited: boolean;
}

// The decision a paragraph carries: its hash's, or a citation record whose
// citation is in its text.
export function decisionOf(
  block: Pick<ParagraphBlock, 'hash' | 'text'>,
  decisions: ReadonlyMap<string, Decision>,
  citations: readonly CitationRecord[],
): Decision | null {
  const own = decisions.get(block.hash);
  if (own) return own;
  return citations.find((record) => block.text.includes(citationOf(record.item.cand))) ?? null;
}

const unresolvedFirst = (row: MarginRow) =>
  row.res === null && (row.item?.kind === 'conflict' || row.item?.kind === 'note') ? 0 : 1;

export function marginRows(input: RowInputs): MarginRow[] {
  const { blocks, plan, mode, cache, decisions, citations, kept, live, edited } = input;
  const kwel = mode.mode === 'kwel';
  const assessed = new Set(assessedBlocks(blocks).map((block) => block.n));
  const rows: MarginRow[] = [];
  for (const block of blocks) {
    const decided = decisionOf(block, decisions, citations);
    if (decided) {
      rows.push({ n: block.n, hash: block.hash, item: decided.item, res: decided.res, phase: null });
      continue;
    }
    const verdict = kwel ? cache.get(verdictKey(plan, block.hash)) : undefined;
    let item = verdict ? classify(verdict, plan, block, kept) : null;
    let phase: Phase | null = null;
    // Only a paragraph that will be assessed waits for it.
    if (live && live.n === block.n && !mode.quiet && assessed.has(block.n)) {
      if (mode.mode === 'off') phase = 'off';
      else if (mode.mode === 'agent') phase = 'queued';
      else if (verdict && !item) item = { kind: 'opinion' };
      else if (!verdict) phase = 'thinking';
    }
    if (item || phase) rows.push({ n: block.n, hash: block.hash, item, res: null, phase: item ? null : phase });
  }
  rows.sort((a, b) => unresolvedFirst(a) - unresolvedFirst(b) || a.n - b.n);
  if (!edited && !mode.quiet && kwel)
    rows.push({ n: blocks.length + 1, hash: null, item: null, res: null, phase: 'idle' });
  return rows;
}

// The assessable paragraphs among the first 60 still waiting.
export function pendingCount(
  blocks: readonly ParagraphBlock[],
  plan: Plan,
  cache: VerdictCache,
  decided: (block: ParagraphBlock) => boolean,
  live: LiveParagraph | null,
): number {
  return assessedBlocks(blocks).filter(
    (block) => !cache.has(verdictKey(plan, block.hash)) && !decided(block) && block.n !== live?.n,
  ).length;
}

// ---------------------------------------------------------------- look

export type Tone = 'crit' | 'acc' | 'ok' | 'warn' | 'mute';

// The tone of a row: its dot in the editor and its pill.
export function rowTone(row: MarginRow): Tone {
  const { item, res } = row;
  if (!item) return 'mute';
  switch (item.kind) {
    case 'conflict':
      if (!res) return 'crit';
      if (res.kind === 'fixed') return 'ok';
      if (res.kind === 'sent' || (res.kind === 'reported' && res.shared)) return 'acc';
      return 'mute';
    case 'note':
      return res?.kind === 'fixed' ? 'ok' : 'acc';
    case 'agrees':
      return 'ok';
    case 'task':
      return res ? 'ok' : 'warn';
    case 'fact':
      if (!res) return 'acc';
      return res.kind === 'saved' && res.decision === 'keep' ? 'mute' : 'ok';
    default:
      return 'mute';
  }
}

// The editor's marks for the rows.
export function marksOf(rows: readonly MarginRow[], active: boolean, selected: number | null): MarginMarks {
  if (!active) return { active: false, tones: {}, wavy: [], selected: null };
  const tones: Record<string, string> = {};
  const wavy: string[] = [];
  for (const row of rows) {
    if (!row.hash) continue;
    tones[row.hash] = rowTone(row);
    if (row.item?.kind === 'conflict' && !row.res) wavy.push(row.hash);
  }
  return { active, tones, wavy, selected };
}

// A date that starts with year, month and day, with its year, as the
// language writes it.
export function shortDate(date: string | null, locale: Locale): string | null {
  const match = date ? /^(\d{4}-\d{2}-\d{2})/.exec(date) : null;
  if (!match) return date;
  return formatDate(match[1], { year: true }, locale);
}
