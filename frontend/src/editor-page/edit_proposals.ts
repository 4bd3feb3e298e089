// The assistant's edit proposals: the edits of one proposal in the order
// they are applied to the document's blocks, and the label of each kind.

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
