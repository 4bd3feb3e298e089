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

// The file a link names. With a "/" the link is a path tail (with or without
// ".md") or a group and a base name; a bare name prefers deliverables, then
// the root, then notes, then any other group, ties by name.
export function resolveLink<T extends LinkableFile>(files: readonly T[], link: string): T | null {
  const target = link.trim().toLowerCase();
  if (target === '') return null;
  if (target.includes('/')) {
    const byPath = files.find((file) => {
      const path = file.path.replace(/\\/g, '/').toLowerCase();
      return path.endsWith(`/${target}`) || path.endsWith(`/${target}.md`);
    });
    if (byPath) return byPath;
    const cut = target.lastIndexOf('/');
    const group = target.slice(0, cut);
    const rest = target.slice(cut + 1);
    return files.find((file) => file.group.toLowerCase() === group && baseName(file.name) === rest) ?? null;
  }
  const matches = files.filter((file) => baseName(file.name) === target || file.name.toLowerCase() === target);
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
