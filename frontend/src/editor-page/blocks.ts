// The rules of the block editor's blocks, free of the editor: empty list
// items dropped before a save, and what a preview of a version marks.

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
