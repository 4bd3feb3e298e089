// The rules of the review view, kept apart from its view: the document's
// front matter as the view reads it, its project, the versions it compares,
// the paragraph and word differences, the anchors that tie notes and
// comments to paragraphs, whose document it is, and the linked task.
//
// Everything here is a pure function of its arguments (today's date comes
// in as a Date), so the hook and the tests share one set of rules.

import type { TaskBoard } from '../../shared/api/tasks';
import { formatDate } from '../../shared/dates';
import { parseFrontmatter } from '../../shared/front_matter';
import { plainLine } from '../shell/links';

// ---------------------------------------------------------------- document

export interface ReviewDocument {
  fields: Record<string, string>;
  body: string;
}

// The front matter's scalar values and the body after the block.
export function readDocument(text: string): ReviewDocument {
  const { fields, body } = parseFrontmatter(text);
  return { fields, body };
}

export const FILE_STATUSES = ['new', 'draft', 'review', 'done', 'stale', 'archived'] as const;
export type FileStatus = (typeof FILE_STATUSES)[number];

export function fileStatus(value: string | undefined): FileStatus | null {
  return (FILE_STATUSES as readonly string[]).includes(value ?? '') ? (value as FileStatus) : null;
}

// The project folder of a document and its name relative to it: a file in
// a deliverables, notes or sources folder belongs to the folder above.
export function projectOf(path: string): { folder: string; relative: string } {
  const parts = path.split('/');
  const name = parts.pop() ?? '';
  const parent = parts.at(-1) ?? '';
  if (['deliverables', 'notes', 'sources'].includes(parent) && parts.length >= 2) {
    parts.pop();
    return { folder: parts.join('/'), relative: `${parent}/${name}` };
  }
  return { folder: parts.join('/'), relative: name };
}

// ---------------------------------------------------------------- versions

export interface LoadedVersion {
  id: string;
  ts: number;
  author: string | null;
  text: string;
}

export const VERSIONS_READ = 8;

const bodyOf = (text: string) => readDocument(text).body.trim();

// The previous version (the newest whose body differs from the current one)
// and the source version (the newest whose body equals it).
export function chooseVersions(
  current: string,
  versions: readonly LoadedVersion[],
): { previous: LoadedVersion | null; source: LoadedVersion | null } {
  const body = bodyOf(current);
  return {
    previous: versions.find((version) => bodyOf(version.text) !== body) ?? null,
    source: versions.find((version) => bodyOf(version.text) === body) ?? null,
  };
}

// The paragraphs of a body: split at blank lines, trimmed, empty ones dropped.
export function paragraphsOf(body: string): string[] {
  return body
    .split(/\r?\n[ \t]*\r?\n/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

// ---------------------------------------------------------------- differences

export type SegmentKind = 'same' | 'ins' | 'del';
export interface Segment {
  t: SegmentKind;
  text: string;
}
export type RowKind = 'same' | 'changed' | 'added' | 'removed';
export interface DiffRow {
  text: string;
  segs: Segment[];
  kind: RowKind;
}

export const WORD_DIFF_CAP = 250_000;

// Lengths of the longest common subsequences of every pair of suffixes.
function suffixTable<T>(a: readonly T[], b: readonly T[]): Uint32Array {
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i -= 1) {
    for (let j = b.length - 1; j >= 0; j -= 1) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1]! + 1
          : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
    }
  }
  return table;
}

function pushSegment(segments: Segment[], t: SegmentKind, text: string): void {
  if (text === '') return;
  const last = segments.at(-1);
  if (last && last.t === t) last.text += text;
  else segments.push({ t, text });
}

// The word tokens of a text: its leading white space, then each run of
// other characters with the white space after it.
export function wordTokens(text: string): string[] {
  const tokens: string[] = [];
  const lead = /^\s+/.exec(text);
  if (lead) tokens.push(lead[0]);
  for (const match of text.slice(lead ? lead[0].length : 0).matchAll(/\S+\s*/g)) tokens.push(match[0]);
  return tokens;
}

// The word difference of a changed paragraph.
export function wordDiff(before: string, after: string): Segment[] {
  if (before === after) return before === '' ? [] : [{ t: 'same', text: before }];
  const a = wordTokens(before);
  const b = wordTokens(after);
  if (a.length * b.length > WORD_DIFF_CAP) {
    const segments: Segment[] = [];
    pushSegment(segments, 'del', before);
    pushSegment(segments, 'ins', after);
    return segments;
  }
  const table = suffixTable(a, b);
  const width = b.length + 1;
  const segments: Segment[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      pushSegment(segments, 'same', a[i]!);
      i += 1;
      j += 1;
    } else if (j >= b.length || (i < a.length && table[(i + 1) * width + j]! >= table[i * width + j + 1]!)) {
      pushSegment(segments, 'del', a[i]!);
      i += 1;
    } else {
      pushSegment(segments, 'ins', b[j]!);
      j += 1;
    }
  }
  return segments;
}

// The rows of the paragraph difference between two versions; without a
// previous version every paragraph is unchanged.
export function paragraphDiff(previous: readonly string[] | null, current: readonly string[]): DiffRow[] {
  if (previous === null) return current.map((text) => ({ text, segs: [{ t: 'same', text }], kind: 'same' }));
  const table = suffixTable(previous, current);
  const width = current.length + 1;
  const rows: DiffRow[] = [];
  let removed: string[] = [];
  let inserted: string[] = [];
  const flush = () => {
    const pairs = Math.min(removed.length, inserted.length);
    for (let k = 0; k < pairs; k += 1) {
      rows.push({ text: inserted[k]!, segs: wordDiff(removed[k]!, inserted[k]!), kind: 'changed' });
    }
    for (const text of inserted.slice(pairs)) rows.push({ text, segs: [{ t: 'ins', text }], kind: 'added' });
    for (const text of removed.slice(pairs)) rows.push({ text: '', segs: [{ t: 'del', text }], kind: 'removed' });
    removed = [];
    inserted = [];
  };
  let i = 0;
  let j = 0;
  while (i < previous.length || j < current.length) {
    if (i < previous.length && j < current.length && previous[i] === current[j]) {
      flush();
      rows.push({ text: current[j]!, segs: [{ t: 'same', text: current[j]! }], kind: 'same' });
      i += 1;
      j += 1;
    } else if (
      j >= current.length ||
      (i < previous.length && table[(i + 1) * width + j]! >= table[i * width + j + 1]!)
    ) {
      removed.push(previous[i]!);
      i += 1;
    } else {
      inserted.push(current[j]!);
      j += 1;
    }
  }
  flush();
  return rows;
}

// The paragraph numbers of the rows: removed rows have none, the others
// count from 1.
export function rowNumbers(rows: readonly DiffRow[]): (number | null)[] {
  let next = 0;
  return rows.map((row) => (row.kind === 'removed' ? null : (next += 1)));
}

// The text a row is matched against: its text, or for a removed row the
// text of its segments.
export function rowText(row: DiffRow): string {
  return row.kind === 'removed' ? row.segs.map((seg) => seg.text).join('') : row.text;
}

// ---------------------------------------------------------------- anchors

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

// A paragraph's plain text: heading and list marks, emphasis marks and
// backquotes removed, wiki links by their label.
export function plainText(text: string): string {
  return collapse(
    text
      .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
      .replace(/^[ \t]*(?:[-*+]|1\.)[ \t]+/gm, '')
      .replace(/\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, (_, target: string, label?: string) => label ?? target)
      .replace(/\*\*|__|`/g, ''),
  );
}

export const ANCHOR_LENGTH = 120;

export function anchorOf(text: string): string {
  return [...plainText(text)].slice(0, ANCHOR_LENGTH).join('');
}

export function anchorMatches(anchor: string | null | undefined, text: string): boolean {
  const needle = collapse(anchor ?? '');
  if (needle === '') return false;
  return plainText(text).includes(needle) || collapse(text).includes(needle);
}

// The index of the first row an anchor matches, or -1 for the whole file.
export function rowOfAnchor(rows: readonly DiffRow[], anchor: string | null | undefined): number {
  return rows.findIndex((row) => anchorMatches(anchor, rowText(row)));
}

// ---------------------------------------------------------------- people

export interface Person {
  name: string | null;
  email: string;
}

const normalName = (text: string) => text.trim().replace(/^@/, '').toLowerCase();

// Whether the signed-in person wrote the document.
export function isMine(author: string | undefined, identity: Person | null): boolean {
  const me = normalName(author ?? '');
  if (me === '' || !identity) return false;
  const email = identity.email ?? '';
  const names = [identity.name || email, email, email.split('@')[0] ?? ''].map(normalName);
  return names.some((name) => name !== '' && name === me);
}

// The whole days between the review request and today, or null when the
// request has no valid date.
export function daysSinceRequest(requested: string | undefined, today: Date): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec((requested ?? '').slice(0, 10));
  if (!match) return null;
  const asked = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  if (asked.getMonth() !== Number(match[2]) - 1 || asked.getDate() !== Number(match[3])) return null;
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  return Math.round((midnight.getTime() - asked.getTime()) / 86_400_000);
}

// The stamp of a decision: its label, day and month, and the first word of
// the reviewer's name in capitals.
export function stampParts(label: string, at: number, identity: Person | null): string[] {
  const who = (identity?.name || identity?.email || '').trim().split(/\s+/)[0]?.toUpperCase() ?? '';
  return [label, formatDate(at), who].filter((part) => part !== '');
}

// ---------------------------------------------------------------- task

const DONE_TITLES = ['done', 'gotowe', 'zrobione', 'zakończone', 'completed'];

export function isDoneColumn(title: string): boolean {
  return DONE_TITLES.includes(
    title
      .trim()
      .replace(/^[^\p{L}\p{N}]+/u, '')
      .toLowerCase(),
  );
}

export interface LinkedTask {
  column: string;
  index: number;
  text: string;
  doneColumn: string;
  doneIndex: number;
}

const linkName = (link: string) => link.replace(/\.md$/i, '').toLowerCase();

// The first open task outside the Done column that links to the document.
export function linkedTask(board: TaskBoard, relative: string): LinkedTask | null {
  const done = board.columns.find((column) => isDoneColumn(column.title));
  if (!done) return null;
  const whole = linkName(relative);
  const last = whole.split('/').at(-1) ?? whole;
  for (const column of board.columns) {
    if (column === done) continue;
    const index = column.tasks.findIndex(
      (task) => !task.done && task.links.some((link) => [whole, last].includes(linkName(link))),
    );
    if (index >= 0) {
      const task = column.tasks[index]!;
      // The words as the board shows them: a link inside the sentence kept
      // as its label.
      return {
        column: column.title,
        index,
        text: plainLine(task.shown ?? task.text),
        doneColumn: done.title,
        doneIndex: done.tasks.length,
      };
    }
  }
  return null;
}

// ---------------------------------------------------------------- notes

export interface LocalNote {
  anchor: string;
  text: string;
}

// Local notes read back from storage: an unreadable value is no notes.
export function notesFromStore(stored: unknown): LocalNote[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (note): note is LocalNote =>
      note !== null &&
      typeof note === 'object' &&
      typeof (note as LocalNote).anchor === 'string' &&
      typeof (note as LocalNote).text === 'string',
  );
}

// The path as the top bar shows it: its last three segments.
export function shortPath(path: string): string {
  return path
    .split('/')
    .filter((part) => part !== '')
    .slice(-3)
    .join(' / ');
}

// The document's text without emphasis marks and, for a heading's first
// segment, without its heading marks.
export function headingLevel(text: string): number {
  const match = /^(#{1,6}) /.exec(text);
  return match ? match[1]!.length : 0;
}

// The segments of a heading paragraph split at the end of its first line:
// the heading, and the text under it (a heading directly followed by its
// text, without a blank line between, is one paragraph).
export function splitFirstLine(segs: readonly Segment[]): { first: Segment[]; rest: Segment[] } {
  const first: Segment[] = [];
  const rest: Segment[] = [];
  let inRest = false;
  for (const seg of segs) {
    if (inRest) {
      rest.push(seg);
      continue;
    }
    const end = seg.text.indexOf('\n');
    if (end < 0) {
      first.push(seg);
      continue;
    }
    if (end > 0) first.push({ t: seg.t, text: seg.text.slice(0, end) });
    const after = seg.text.slice(end + 1);
    if (after !== '') rest.push({ t: seg.t, text: after });
    inRest = true;
  }
  return { first, rest };
}

export function displaySegment(text: string, first: boolean, heading: boolean): string {
  const shown = text.replace(/\*\*|__|`/g, '');
  return first && heading ? shown.replace(/^#{1,6} /, '') : shown;
}
