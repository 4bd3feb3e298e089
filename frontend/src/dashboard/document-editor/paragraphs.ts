// The paragraphs of a document as the editor numbers them: blocks of
// non-blank lines after the front matter, fenced code kept whole, each with
// its kind and a hash of its wording.

import { frontMatterEnd } from '../../shared/front_matter';

export type BlockKind = 'heading' | 'code' | 'comment' | 'table' | 'quote' | 'list' | 'para';

export interface ParagraphBlock {
  n: number;
  from: number;
  to: number;
  text: string;
  kind: BlockKind;
  hash: string;
}

// 32-bit FNV-1a over the UTF-16 units of the text with its whitespace
// collapsed, as 8 hexadecimal digits.
export function paragraphHash(text: string): string {
  const norm = text.replace(/\s+/g, ' ').trim();
  let hash = 2166136261;
  for (let i = 0; i < norm.length; i++) {
    hash ^= norm.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

function fenceOf(line: string): string | null {
  const trimmed = line.trim();
  const marker = trimmed.startsWith('```') ? '```' : trimmed.startsWith('~~~') ? '~~~' : null;
  if (!marker || trimmed.indexOf(marker, 3) >= 0) return null;
  return marker;
}

function kindOf(text: string): BlockKind {
  const lines = text.split('\n').map((line) => line.replace(/\r$/, ''));
  const first = lines[0];
  if (/^#{1,6}\s/.test(first)) return 'heading';
  if (fenceOf(first)) return 'code';
  const trimmed = text.trim();
  if (trimmed.startsWith('<!--') && trimmed.endsWith('-->') && trimmed.indexOf('-->') === trimmed.length - 3) {
    return 'comment';
  }
  if (/^\s*\|/.test(first)) return 'table';
  if (lines.every((line) => /^\s*>/.test(line))) return 'quote';
  if (/^([-*+]|\d+[.)])\s/.test(first)) return 'list';
  return 'para';
}

export function splitParagraphs(text: string): ParagraphBlock[] {
  const blocks: ParagraphBlock[] = [];
  let pos = frontMatterEnd(text);
  let open: { from: number; to: number } | null = null;
  let fence: string | null = null;
  const close = () => {
    if (!open) return;
    const slice = text.slice(open.from, open.to);
    blocks.push({
      n: blocks.length + 1,
      from: open.from,
      to: open.to,
      text: slice,
      kind: kindOf(slice),
      hash: paragraphHash(slice),
    });
    open = null;
  };
  while (pos <= text.length) {
    const nl = text.indexOf('\n', pos);
    const end = nl < 0 ? text.length : nl;
    const lineEnd = end > pos && text[end - 1] === '\r' ? end - 1 : end;
    const line = text.slice(pos, lineEnd);
    if (fence) {
      open!.to = lineEnd;
      if (line.trim().startsWith(fence) && open!.from !== pos) fence = null;
    } else if (line.trim() === '') {
      close();
    } else {
      if (open) (open as { to: number }).to = lineEnd;
      else open = { from: pos, to: lineEnd };
      fence = fenceOf(line);
    }
    if (nl < 0) break;
    pos = nl + 1;
  }
  close();
  return blocks;
}
