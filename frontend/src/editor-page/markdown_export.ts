// The document's Markdown for saving, without exporting every block on every
// save. The top-level blocks fall into segments: a run of list items
// together (Markdown writes adjacent list items as one list, its markers
// chosen by its neighbours), any other block alone. Each segment's Markdown
// is kept while its blocks are the same objects (the block editor hands out
// the same object for a block that did not change), and only new or changed
// segments are exported, in one call, each followed by a marker paragraph
// that tells where it ends. The result is the block editor's own export of
// the whole document, byte for byte: its Markdown writer puts one blank line
// between top-level blocks and one line feed at the end, and a block's text
// does not depend on the blocks around it outside its segment.

const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem', 'toggleListItem']);

// The part of a block this module reads.
export interface TopBlock {
  type: string;
}

// A paragraph that marks the end of a segment in an export.
export interface MarkerBlock {
  type: 'paragraph';
  content: string;
}

// Exports blocks (the document's, markers among them) to Markdown.
export type BlockExporter<B> = (blocks: (B | MarkerBlock)[]) => string;

interface Segment<B> {
  blocks: readonly B[];
  // The segment's Markdown without its trailing line feeds' join, or null
  // when the writer leaves it out (an empty paragraph).
  markdown: string | null;
}

export interface MarkdownCache<B extends object> {
  // By the segment's first block.
  segments: WeakMap<B, Segment<B>>;
}

export function newMarkdownCache<B extends object>(): MarkdownCache<B> {
  return { segments: new WeakMap() };
}

export function segmentsOf<B extends TopBlock>(blocks: readonly B[]): B[][] {
  const out: B[][] = [];
  for (const block of blocks) {
    const last = out[out.length - 1];
    if (last && LIST_TYPES.has(block.type) && LIST_TYPES.has(last[last.length - 1].type)) last.push(block);
    else out.push([block]);
  }
  return out;
}

// The Markdown of each segment of an export of segments each followed by
// its marker (`markers[i]` after the i-th), or null when the export does not
// read that way.
export function splitMarked(output: string, markers: readonly string[]): (string | null)[] | null {
  const parts: (string | null)[] = [];
  let at = 0;
  for (let i = 0; i < markers.length; i += 1) {
    const end = output.indexOf(markers[i], at);
    if (end < 0) return null;
    let region = output.slice(at, end);
    if (i > 0) {
      if (!region.startsWith('\n\n')) return null;
      region = region.slice(2);
    }
    if (region === '') parts.push(null);
    else if (region.endsWith('\n\n')) parts.push(region.slice(0, -2));
    else return null;
    at = end + markers[i].length;
  }
  return output.slice(at) === '\n' ? parts : null;
}

// The whole document's Markdown from its segments', as the writer joins them.
export function joinSegments(parts: readonly (string | null)[]): string {
  const text = parts.filter((part): part is string => part !== null).join('\n\n');
  if (text === '') return '';
  const last = text.charCodeAt(text.length - 1);
  return last === 10 || last === 13 ? text : `${text}\n`;
}

function cachedSegment<B extends object>(cache: MarkdownCache<B>, segment: readonly B[]): Segment<B> | undefined {
  const hit = cache.segments.get(segment[0]);
  if (!hit || hit.blocks.length !== segment.length) return undefined;
  return hit.blocks.every((block, i) => block === segment[i]) ? hit : undefined;
}

export function documentMarkdown<B extends TopBlock & object>(
  blocks: readonly B[],
  exportBlocks: BlockExporter<B>,
  cache: MarkdownCache<B>,
  random: () => number = Math.random,
): string {
  const segments = segmentsOf(blocks);
  const fresh = segments.filter((segment) => cachedSegment(cache, segment) === undefined);
  if (fresh.length > 0) {
    const token = `mvlseg${Math.floor(random() * 2 ** 40).toString(36)}n`;
    const markers = fresh.map((_, i) => `${token}${i}e`);
    const marked: (B | MarkerBlock)[] = [];
    fresh.forEach((segment, i) => marked.push(...segment, { type: 'paragraph', content: markers[i] }));
    const parts = splitMarked(exportBlocks(marked), markers);
    if (parts === null || parts.some((part) => part?.includes(token))) return exportBlocks([...blocks]);
    fresh.forEach((segment, i) => cache.segments.set(segment[0], { blocks: segment, markdown: parts[i] }));
  }
  return joinSegments(segments.map((segment) => cachedSegment(cache, segment)?.markdown ?? null));
}
