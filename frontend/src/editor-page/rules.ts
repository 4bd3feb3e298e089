// The editor page's rules, free of the page and the block editor: the front
// matter kept byte for byte, what the page says after a save, and what a
// preview of a version marks. The version history itself is kept by the
// back end (shared/api/editor_history.ts).

import { type EditorHistoryEntry } from '../shared/api/editor_history';
import { FILE_CHANGED_ON_DISK } from '../shared/api/files';
import { isErrorCode, shownError } from '../shared/ipc';

import { type Locale, type Translate, catalogueOf, lookupText } from '../shared/core/i18n';
import { formatDateTime, formatDecimal, formatTime } from '../shared/dates';
import { documentTypeLabel } from '../shared/labels';

// ---------------------------------------------------------------------------
// Front matter

export interface FrontMatterSplit {
  // The block up to and including the closing "---" line and its line feed;
  // empty when the text has none.
  block: string;
  // The `name: value` lines with both parts non-empty (trimmed), in order.
  fields: Record<string, string>;
  body: string;
}

const FRONT_MATTER = /^---\n([\s\S]*?)\n---\n([\s\S]*)$/;

export function splitFrontMatter(text: string): FrontMatterSplit {
  const match = FRONT_MATTER.exec(text);
  if (!match) return { block: '', fields: {}, body: text };
  const fields: Record<string, string> = {};
  for (const line of match[1].split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (name !== '' && value !== '') fields[name] = value;
  }
  const body = match[2];
  return { block: text.slice(0, text.length - body.length), fields, body };
}

// The file's text from its front matter block, as read, and the rendered
// Markdown of the blocks.
export function joinFrontMatter(block: string, markdown: string): string {
  return block + markdown;
}

// The badges of the header, in this order, each only when present, in the
// page's language: the card's type by its label, importance and confidence
// with the language's decimal sign.
export function metaBadges(fields: Record<string, string>, t: Translate, locale: Locale): string[] {
  const out: string[] = [];
  if (fields.type) out.push(documentTypeLabel(fields.type, t));
  const score = (value: string) => {
    const digits = /^-?\d*\.(\d+)$/.exec(value)?.[1]?.length ?? 0;
    return Number.isFinite(Number(value)) ? formatDecimal(value, digits, locale) : value;
  };
  if (fields.importance) out.push(t('editor.badge.importance', { value: score(fields.importance) }));
  if (fields.confidence) out.push(t('editor.badge.confidence', { value: score(fields.confidence) }));
  if (fields.section) out.push(fields.section);
  return out;
}

// ---------------------------------------------------------------------------
// Paths

export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '' : path.slice(0, at);
}

export function fileNameOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name === '' ? 'unknown' : name;
}

// ---------------------------------------------------------------------------
// Versions and saves

export type { VersionSource } from '../shared/api/editor_history';
export type HistoryEntry = Pick<EditorHistoryEntry, 'id' | 'timestamp' | 'source' | 'label'>;

// What the page shows about the open file's saving: nothing while the last
// save went through; the file changed on disk since the page read it (the
// page never writes over it unasked); or the last save failed. Each stays
// until a later save succeeds.
export type SaveNotice = { kind: 'none' } | { kind: 'changed' } | { kind: 'failed'; message: string };

export const NO_NOTICE: SaveNotice = { kind: 'none' };

// The notice after a save of the open file: success clears it; the back
// end's "file changed on disk" is a change; any other error a failure with
// its text.
export function noticeAfterSave(outcome: { ok: true } | { ok: false; error: unknown }): SaveNotice {
  if (outcome.ok) return NO_NOTICE;
  if (isErrorCode(outcome.error, FILE_CHANGED_ON_DISK)) return { kind: 'changed' };
  return { kind: 'failed', message: shownError(outcome.error) };
}

// Whether an auto-save may write: never while the file is known to have
// changed on disk, so that only the person's choice writes over it.
export function mayAutoSave(notice: SaveNotice): boolean {
  return notice.kind !== 'changed';
}

// ---------------------------------------------------------------------------
// Blocks

const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem']);

// The part of a block this module reads.
export interface BlockShape<B> {
  type: string;
  content?: unknown;
  children: B[];
}

function isEmptyContent(content: unknown): boolean {
  if (!Array.isArray(content)) return false;
  return content.every(
    (part) => typeof part === 'object' && part !== null && 'text' in part && (part as { text: unknown }).text === '',
  );
}

// List items (bullet, numbered, check) with no content and no children go,
// at any depth.
export function withoutEmptyListItems<B extends BlockShape<B>>(blocks: B[]): B[] {
  return blocks.flatMap((block) => {
    const children = withoutEmptyListItems(block.children);
    if (LIST_TYPES.has(block.type) && children.length === 0 && isEmptyContent(block.content)) return [];
    return [{ ...block, children }];
  });
}

// ---------------------------------------------------------------------------
// Previewing a version

export interface PreviewPlan {
  // Indices of current blocks that the version does not have.
  inserted: number[];
  // Version texts to show as removed, each after the current block at
  // `after` (the last block when the position is beyond it; -1: at the top
  // of an empty document).
  removed: { after: number; text: string }[];
}

// `current` and `version` are the trimmed Markdown of each block. A block
// is compared by its text, wherever it stands.
export function previewPlan(current: string[], version: string[]): PreviewPlan {
  const versionTexts = new Set(version);
  const currentTexts = new Set(current);
  const inserted = current.flatMap((text, i) => (text !== '' && !versionTexts.has(text) ? [i] : []));
  const removed = version.flatMap((text, i) =>
    text !== '' && !currentTexts.has(text) ? [{ after: Math.min(i, current.length - 1), text }] : [],
  );
  return { inserted, removed };
}

// ---------------------------------------------------------------------------
// The history panel

// The kind of icon of an entry: AI edits, a restore, or a save.
export function entryKind(source: string): 'ai' | 'revert' | 'save' {
  if (source.startsWith('ai.')) return 'ai';
  if (source === 'user.revert') return 'revert';
  return 'save';
}

export const SOURCE_KEYS: Record<string, string> = {
  'user.save': 'editor.source.save',
  'ai.apply': 'editor.source.aiApply',
  'ai.reject': 'editor.source.aiReject',
  'user.revert': 'editor.source.revert',
};

// The label every auto-save records, as stored in `entries.json` whatever
// the UI language; the history shows it in the UI's language.
export const AUTO_SAVE_LABEL = 'Auto-save';

// The labels the page records, in the language of the page that recorded
// them; the history shows each in the language of the page that reads it.
const SNAPSHOT_LABELS = ['autoSave', 'beforeAi', 'aiAccepted', 'aiRejected', 'beforeRestore'].map(
  (name) => `editor.snapshot.${name}`,
);
const RECORDING_LOCALES: Locale[] = ['en', 'pl'];

function labelShown(label: string, t: (key: string, args?: Record<string, unknown>) => string): string {
  if (label === AUTO_SAVE_LABEL) return t('editor.snapshot.autoSave');
  for (const locale of RECORDING_LOCALES) {
    const catalogue = catalogueOf(locale);
    const key = SNAPSHOT_LABELS.find((name) => lookupText(catalogue, name) === label);
    if (key) return t(key);
    const [prefix = ''] = (lookupText(catalogue, 'editor.snapshot.restored') ?? '').split('{label}');
    if (prefix !== '' && label.startsWith(prefix)) {
      return t('editor.snapshot.restored', { label: labelShown(label.slice(prefix.length), t) });
    }
  }
  return label;
}

// What the history panel calls an entry: its label (a label the page
// records, in the page's language), else its source's name, else the raw
// source.
export function entryName(
  entry: Pick<HistoryEntry, 'label' | 'source'>,
  t: (key: string, args?: Record<string, unknown>) => string,
): string {
  if (entry.label) return labelShown(entry.label, t);
  const key = SOURCE_KEYS[entry.source];
  return key ? t(key) : entry.source;
}

export type EntryDay = { day: 'today' | 'yesterday'; time: string } | { day: 'other'; date: string };

// When an entry was made, as the panel shows it, in the local time zone.
export function entryDay(timestamp: number, now: number, locale: Locale): EntryDay {
  const at = new Date(timestamp);
  const time = formatTime(at);
  const dayStart = (ms: number) => {
    const d = new Date(ms);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const today = dayStart(now);
  const day = dayStart(timestamp);
  if (day === today) return { day: 'today', time };
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return { day: 'yesterday', time };
  return { day: 'other', date: formatDateTime(at, { now: new Date(now) }, locale) };
}

// ---------------------------------------------------------------------------
// Edit proposals

export interface EditProposal {
  // A top-level block of the document as it was when the proposal was asked.
  blockIndex: number;
  action: 'replace' | 'insert' | 'delete';
  // Markdown, for "replace" and "insert".
  newText?: string;
}

export interface OrderedEdit {
  edit: EditProposal;
  // The edit's place in the proposal.
  position: number;
}

// The edits in the order they are applied: from the highest block index
// down, so that earlier indices stay valid; an index outside the document
// (the block count included) is skipped, as is an insert without text.
export function applicationOrder(edits: readonly EditProposal[], blockCount: number): OrderedEdit[] {
  return edits
    .map((edit, position) => ({ edit, position }))
    .filter(
      ({ edit }) =>
        Number.isInteger(edit.blockIndex) &&
        edit.blockIndex >= 0 &&
        edit.blockIndex < blockCount &&
        (edit.action === 'delete' ||
          edit.action === 'replace' ||
          (edit.action === 'insert' && (edit.newText ?? '').trim() !== '')),
    )
    .sort((a, b) => b.edit.blockIndex - a.edit.blockIndex || a.position - b.position);
}

export const DIFF_KIND_KEYS: Record<EditProposal['action'], string> = {
  replace: 'editor.diff.modified',
  insert: 'editor.diff.added',
  delete: 'editor.diff.removed',
};
