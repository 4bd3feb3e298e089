// Wiki-link and task-link targets resolved among a project's files, and the
// inline Markdown of STATUS.md lines.

export interface LinkableFile {
  name: string;
  path: string;
  group: string;
}

const GROUP_RANK: Record<string, number> = { deliverables: 0, root: 1, notes: 2 };

function baseName(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name).toLowerCase();
}

interface Keys {
  path: string;
  name: string;
  base: string;
  group: string;
}

// The lower-cased keys of a file list, made once per list.
const keyCache = new WeakMap<readonly LinkableFile[], Keys[]>();

function keysOf(files: readonly LinkableFile[]): Keys[] {
  let keys = keyCache.get(files);
  if (!keys) {
    keys = files.map((file) => ({
      path: file.path.replace(/\\/g, '/').toLowerCase(),
      name: file.name.toLowerCase(),
      base: baseName(file.name),
      group: file.group.toLowerCase(),
    }));
    keyCache.set(files, keys);
  }
  return keys;
}

// The file a link names. With a "/" the link is a path tail (with or without
// ".md") or a group and a base name; a bare name prefers deliverables, then
// the root, then notes, then any other group, ties by name.
export function resolveLink<T extends LinkableFile>(files: readonly T[], link: string): T | null {
  const target = link.trim().toLowerCase();
  if (target === '') return null;
  const keys = keysOf(files);
  if (target.includes('/')) {
    const tail = `/${target}`;
    const tailMd = `/${target}.md`;
    let at = keys.findIndex((key) => key.path.endsWith(tail) || key.path.endsWith(tailMd));
    if (at < 0) {
      const cut = target.lastIndexOf('/');
      const group = target.slice(0, cut);
      const rest = target.slice(cut + 1);
      at = keys.findIndex((key) => key.group === group && key.base === rest);
    }
    return at < 0 ? null : files[at];
  }
  const matches: T[] = [];
  keys.forEach((key, i) => {
    if (key.base === target || key.name === target) matches.push(files[i]);
  });
  const rank = (file: T) => GROUP_RANK[file.group] ?? 3;
  matches.sort((x, y) => rank(x) - rank(y) || x.name.localeCompare(y.name));
  return matches[0] ?? null;
}

export type InlinePiece =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'link'; target: string; label: string };

const TOKEN = /\*\*(.+?)\*\*|`([^`]+)`|\[\[([^\]]+?)\]\]/g;

const plain = (text: string) => text.replace(/\*\*|\[\[|\]\]/g, '');

// A STATUS.md line as bold, code and wiki-link pieces; the text between them
// loses any stray "**", "[[" and "]]".
export function inlinePieces(line: string): InlinePiece[] {
  const pieces: InlinePiece[] = [];
  let last = 0;
  for (const match of line.matchAll(TOKEN)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push({ kind: 'text', text: plain(line.slice(last, at)) });
    if (match[1] !== undefined) pieces.push({ kind: 'bold', text: match[1] });
    else if (match[2] !== undefined) pieces.push({ kind: 'code', text: match[2] });
    else {
      const inner = match[3];
      const bar = inner.indexOf('|');
      const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
      const label = (bar >= 0 ? inner.slice(bar + 1) : inner).trim();
      pieces.push({ kind: 'link', target, label });
    }
    last = at + match[0].length;
  }
  if (last < line.length) pieces.push({ kind: 'text', text: plain(line.slice(last)) });
  return pieces.filter((piece) => piece.kind !== 'text' || piece.text !== '');
}

// A line's plain words: links as their labels, bold and code as their text.
export function plainLine(line: string): string {
  return inlinePieces(line)
    .map((piece) => (piece.kind === 'link' ? piece.label : piece.text))
    .join('');
}

// The first `shown` entries of a list and how many are left over.
export function firstOf<T>(list: readonly T[], shown: number, open: boolean): { rows: T[]; more: number } {
  if (open || list.length <= shown) return { rows: [...list], more: 0 };
  return { rows: list.slice(0, shown), more: list.length - shown };
}

// A file's path relative to the project folder, without a final ".md"
// (its name when it lies outside): the link an attached task gets.
export function attachLink(folder: string, file: { name: string; path: string }): string {
  const root = folder.replace(/\\/g, '/').replace(/\/+$/, '');
  const path = file.path.replace(/\\/g, '/');
  const rel = path.startsWith(`${root}/`) ? path.slice(root.length + 1) : file.name;
  return rel.replace(/\.md$/, '');
}
