// The editor page's rules, free of the page and the block editor: the front
// matter kept byte for byte, where a file's version history lives, how a
// version is recorded, and what a preview of a version marks.
//
// The version history of a file lives beside it, in
//   <folder>/.config/history/<djb2 of the file name>/
// or, where `<folder>/.config` is a file (a collection folder, whose
// settings the knowledge sync keeps in that file), in
//   <folder>/.mervoline/history/<djb2 of the file name>/
// in the same layout: `entries.json` {resource, entries: newest first} and
// one snapshot file per entry holding the file's whole text.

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
// Where the history lives

// djb2 over the UTF-16 code units, kept to 32 bits, in lower-case hex.
export function djb2(text: string): string {
  let hash = 5381;
  for (let i = 0; i < text.length; i += 1) {
    hash = (Math.imul(hash, 33) + text.charCodeAt(i)) >>> 0;
  }
  return hash.toString(16);
}

export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '' : path.slice(0, at);
}

export function fileNameOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name === '' ? 'unknown' : name;
}

// The snapshot files' extension: the file name's text after its last ".",
// "md" when it has none.
export function snapshotExtension(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 || dot === name.length - 1 ? 'md' : name.slice(dot + 1);
}

// `configIsFile`: whether `<folder>/.config` is a file.
export function historyFolder(path: string, configIsFile: boolean): string {
  const state = configIsFile ? '.mervoline' : '.config';
  return `${folderOf(path)}/${state}/history/${djb2(fileNameOf(path))}`;
}

// ---------------------------------------------------------------------------
// Recording a version

export type VersionSource = 'user.save' | 'ai.apply' | 'ai.reject' | 'user.revert';

export interface HistoryEntry {
  id: string;
  timestamp: number;
  source: string;
  label: string;
}

export interface HistoryFile {
  resource: string;
  entries: HistoryEntry[];
}

export const MAX_VERSIONS = 50;
export const MERGE_WINDOW_MS = 10_000;
const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

// The file operations the history needs; each may fail (a rejected promise).
export interface HistoryIo {
  read(path: string): Promise<string>;
  write(path: string, content: string): Promise<void>;
  remove(path: string): Promise<void>;
}

function isEntry(value: unknown): value is HistoryEntry {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.id === 'string' &&
    typeof entry.timestamp === 'number' &&
    typeof entry.source === 'string' &&
    (entry.label === undefined || typeof entry.label === 'string')
  );
}

// The entries of an `entries.json` text; anything unreadable is no entries.
// An id that is not a plain snapshot name is dropped, so that no entry can
// lead a read or delete out of the history folder.
export function parseEntries(text: string): HistoryEntry[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (typeof value !== 'object' || value === null) return [];
  const entries = (value as { entries?: unknown }).entries;
  if (!Array.isArray(entries)) return [];
  return entries
    .filter(isEntry)
    .filter((entry) => /^[0-9a-z]+\.[^/\\]+$/.test(entry.id) && !entry.id.startsWith('.'))
    .map((entry) => ({ id: entry.id, timestamp: entry.timestamp, source: entry.source, label: entry.label ?? '' }));
}

export async function loadEntries(io: HistoryIo, folder: string): Promise<HistoryEntry[]> {
  try {
    return parseEntries(await io.read(`${folder}/entries.json`));
  } catch {
    return [];
  }
}

// Four characters of the base-36 alphabet and the extension, drawn again
// while `taken` holds the name.
export function newSnapshotId(extension: string, taken: (id: string) => boolean, random: () => number): string {
  for (;;) {
    let stem = '';
    for (let i = 0; i < 4; i += 1) stem += ID_ALPHABET[Math.floor(random() * ID_ALPHABET.length) % ID_ALPHABET.length];
    const id = `${stem}.${extension}`;
    if (!taken(id)) return id;
  }
}

// What a page keeps of the histories it records, so that a save needs no
// reads: the entries of each history folder as last read or written, and
// the text of each folder's newest snapshot it wrote. Only the editor page
// writes histories, so neither goes stale while it lives; a failed write
// forgets the folder, which is then read from disk again.
export interface HistoryCache {
  entries: Map<string, HistoryEntry[]>;
  snapshots: Map<string, string>;
}

export function newHistoryCache(): HistoryCache {
  return { entries: new Map(), snapshots: new Map() };
}

export interface RecordRequest {
  path: string;
  text: string;
  source: VersionSource;
  label: string;
  // Whether `.config` beside the file is a file.
  configIsFile: boolean;
  now: number;
  random?: () => number;
  // The page's cache, read instead of the disk and kept up to date.
  cache?: HistoryCache;
}

export type RecordOutcome = 'unchanged' | 'merged' | 'added';

async function exists(io: HistoryIo, path: string): Promise<boolean> {
  try {
    await io.read(path);
    return true;
  } catch {
    return false;
  }
}

function forget(cache: HistoryCache | undefined, folder: string): void {
  if (!cache) return;
  cache.entries.delete(folder);
  for (const key of [...cache.snapshots.keys()]) if (key.startsWith(`${folder}/`)) cache.snapshots.delete(key);
}

// Records one version: nothing when the newest snapshot holds the text; the
// newest entry updated in place when it has the same source and is under
// 10 s old; else a new entry first, the oldest beyond 50 removed with their
// snapshots. Failures of the writes reject; failed deletions are ignored.
export async function recordVersion(io: HistoryIo, request: RecordRequest): Promise<RecordOutcome> {
  const { cache } = request;
  const folder = historyFolder(request.path, request.configIsFile);
  const entries = cache?.entries.get(folder) ?? (await loadEntries(io, folder));
  cache?.entries.set(folder, entries);
  const newest = entries[0];
  const save = (list: HistoryEntry[]) =>
    io.write(`${folder}/entries.json`, JSON.stringify({ resource: request.path, entries: list }, null, 2));
  try {
    if (newest) {
      const newestPath = `${folder}/${newest.id}`;
      const snapshot = cache?.snapshots.get(newestPath) ?? (await io.read(newestPath).catch(() => null));
      if (snapshot === request.text) return 'unchanged';
      if (newest.source === request.source && request.now - newest.timestamp < MERGE_WINDOW_MS) {
        // The entry and its snapshot are written together: neither names
        // anything the other lacks.
        const next = [{ ...newest, timestamp: request.now, label: request.label }, ...entries.slice(1)];
        await Promise.all([io.write(newestPath, request.text), save(next)]);
        cache?.snapshots.set(newestPath, request.text);
        cache?.entries.set(folder, next);
        return 'merged';
      }
    }
    const listed = new Set(entries.map((entry) => entry.id));
    const ids: string[] = [];
    // A name listed or already on disk is drawn again.
    const draw = () =>
      newSnapshotId(
        snapshotExtension(request.path),
        (name) => listed.has(name) || ids.includes(name),
        request.random ?? Math.random,
      );
    let id = draw();
    while (await exists(io, `${folder}/${id}`)) {
      ids.push(id);
      id = draw();
    }
    await io.write(`${folder}/${id}`, request.text);
    if (cache) {
      // Only the newest snapshot of a folder is ever compared.
      for (const key of [...cache.snapshots.keys()]) if (key.startsWith(`${folder}/`)) cache.snapshots.delete(key);
      cache.snapshots.set(`${folder}/${id}`, request.text);
    }
    const next = [{ id, timestamp: request.now, source: request.source, label: request.label }, ...entries];
    const pruned = next.splice(MAX_VERSIONS);
    // The list goes out first: it never names a snapshot already deleted.
    await save(next);
    cache?.entries.set(folder, next);
    await Promise.all(pruned.map((oldest) => io.remove(`${folder}/${oldest.id}`).catch(() => {})));
    return 'added';
  } catch (error) {
    forget(cache, folder);
    throw error;
  }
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
