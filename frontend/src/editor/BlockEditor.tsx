// The block editor of one open file (BlockNote on ProseMirror): the text's
// body as blocks under its front matter badges, undo and redo above the
// load, auto-save 1,000 ms after the last change, and the preview of a
// version as marks (green insertions, red struck-through deletions) while
// the editor is read-only.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { BlockNoteEditor } from '@blocknote/core';
import { BlockNoteView } from '@blocknote/mantine';
import { useCreateBlockNote } from '@blocknote/react';
import { redoDepth, undoDepth } from '@tiptap/pm/history';
import { History, Redo2, Undo2 } from 'lucide-react';

import { Button, cx } from '../shared/controls';
import { useI18n } from '../shared/core';
import { joinFrontMatter, metaBadges, previewPlan, splitFrontMatter } from './rules';

import '@blocknote/core/style.css';
import '@blocknote/mantine/style.css';

export const AUTO_SAVE_MS = 1_000;
const BASELINE_DELAY_MS = 100;

type Editor = BlockNoteEditor;
type Block = BlockNoteEditor['document'][number];

const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem']);

function isEmptyContent(content: unknown): boolean {
  if (!Array.isArray(content)) return false;
  return content.every((part) => typeof part === 'object' && part !== null && 'text' in part &&
    (part as { text: string }).text === '');
}

// List items with no content and no children go, at any depth.
export function withoutEmptyListItems(blocks: Block[]): Block[] {
  return blocks.flatMap((block) => {
    const children = withoutEmptyListItems(block.children);
    if (LIST_TYPES.has(block.type) && children.length === 0 && isEmptyContent(block.content)) return [];
    return [{ ...block, children }];
  });
}

// Marks the blocks of `inserted` as insertions and those of `removed` as
// deletions, with the editor's suggestion marks (green underlined "ins",
// red struck-through "del"), all under one suggestion id.
function markBlocks(editor: Editor, inserted: ReadonlySet<string>, removed: ReadonlySet<string>, id: number) {
  if (inserted.size === 0 && removed.size === 0) return;
  editor.transact((tr) => {
    const { insertion, deletion } = tr.doc.type.schema.marks;
    tr.doc.descendants((node, pos) => {
      if (node.type.name !== 'blockContainer') return true;
      const blockId = String(node.attrs.id);
      const mark = inserted.has(blockId) ? insertion : removed.has(blockId) ? deletion : undefined;
      if (!mark) return true;
      tr.addMark(pos, pos + node.nodeSize, mark.create({ id }));
      return false;
    });
  });
}

function blockText(editor: Editor, block: Block): string {
  return editor.blocksToMarkdownLossy([block]).trim();
}

function freshIds(block: Block): Block {
  return { ...block, id: crypto.randomUUID(), children: block.children.map(freshIds) } as Block;
}

export interface BlockEditorProps {
  path: string;
  // The page-wide counter of suggestion ids.
  nextSuggestionId: () => number;
  text: string;
  loadSeq: number;
  // The text of the version to preview, or null.
  previewText: string | null;
  historyShown: boolean;
  onToggleHistory: () => void;
  onSave: (path: string, text: string) => void;
}

export function BlockEditor({ path, nextSuggestionId, text, loadSeq, previewText, historyShown, onToggleHistory, onSave }: BlockEditorProps) {
  const { t } = useI18n();
  const editor = useCreateBlockNote();
  const [frontMatter, setFrontMatter] = useState(() => splitFrontMatter(text));
  const [undo, setUndo] = useState({ canUndo: false, canRedo: false });
  const [previewing, setPreviewing] = useState(false);
  const state = useRef({
    block: '', baseline: Number.POSITIVE_INFINITY, diff: false, quiet: 0,
    saved: null as Block[] | null, timer: undefined as ReturnType<typeof setTimeout> | undefined,
  });

  const refreshUndo = useCallback(() => {
    const pm = editor.prosemirrorState;
    const canUndo = undoDepth(pm) > state.current.baseline;
    const canRedo = redoDepth(pm) > 0;
    // The same state again draws nothing: a keystroke changes it rarely.
    setUndo((last) => (last.canUndo === canUndo && last.canRedo === canRedo ? last : { canUndo, canRedo }));
  }, [editor]);

  // Changes the document without counting as the user's edit.
  const quietly = useCallback((change: () => void) => {
    state.current.quiet += 1;
    try { change(); } finally { state.current.quiet -= 1; }
  }, []);

  // Loading a text: front matter, the body as blocks, the undo baseline.
  useEffect(() => {
    const split = splitFrontMatter(text);
    const s = state.current;
    clearTimeout(s.timer);
    s.block = split.block;
    s.saved = null;
    s.diff = false;
    s.baseline = Number.POSITIVE_INFINITY;
    setFrontMatter(split);
    setPreviewing(false);
    quietly(() => {
      editor.isEditable = true;
      const blocks = withoutEmptyListItems(editor.tryParseMarkdownToBlocks(split.body));
      editor.replaceBlocks(editor.document, blocks.length > 0 ? blocks : [{ type: 'paragraph' }]);
    });
    setUndo({ canUndo: false, canRedo: false });
    const settle = setTimeout(() => {
      s.baseline = undoDepth(editor.prosemirrorState);
      refreshUndo();
    }, BASELINE_DELAY_MS);
    return () => clearTimeout(settle);
    // `text` is read again only when the page asks for a reload.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loadSeq stands for the text
  }, [editor, loadSeq, quietly, refreshUndo]);

  // A pending save goes out when the editor closes (another file, the page
  // leaving).
  useEffect(() => () => {
    const s = state.current;
    if (s.timer !== undefined && !s.diff) {
      clearTimeout(s.timer);
      onSave(path, joinFrontMatter(s.block, editor.blocksToMarkdownLossy(editor.document)));
    }
  }, [editor, path, onSave]);

  const onChange = useCallback(() => {
    refreshUndo();
    const s = state.current;
    if (s.quiet > 0 || s.diff) return;
    clearTimeout(s.timer);
    s.timer = setTimeout(() => {
      s.timer = undefined;
      onSave(path, joinFrontMatter(s.block, editor.blocksToMarkdownLossy(editor.document)));
    }, AUTO_SAVE_MS);
  }, [editor, path, onSave, refreshUndo]);

  // Previewing a version, and cancelling the preview.
  useEffect(() => {
    const s = state.current;
    if (previewText === null) {
      if (s.saved) {
        const saved = s.saved;
        quietly(() => editor.replaceBlocks(editor.document, withoutEmptyListItems(saved)));
      }
      if (s.diff) {
        s.saved = null;
        s.diff = false;
        editor.isEditable = true;
        s.baseline = undoDepth(editor.prosemirrorState);
        refreshUndo();
      }
      setPreviewing(false);
      return;
    }
    clearTimeout(s.timer);
    s.timer = undefined;
    const current = s.saved ?? (structuredClone(editor.document) as Block[]);
    s.saved = current;
    s.diff = true;
    const version = withoutEmptyListItems(editor.tryParseMarkdownToBlocks(splitFrontMatter(previewText).body));
    const plan = previewPlan(current.map((block) => blockText(editor, block)),
                             version.map((block) => blockText(editor, block)));
    const insertedIds = new Set(plan.inserted.map((i) => current[i].id));
    const removedIds = new Set<string>();
    const removedAt = new Map<number, Block[]>();
    for (const removed of plan.removed) {
      const blocks = withoutEmptyListItems(editor.tryParseMarkdownToBlocks(removed.text)).map(freshIds);
      for (const block of blocks) removedIds.add(block.id);
      removedAt.set(removed.after, [...(removedAt.get(removed.after) ?? []), ...blocks]);
    }
    const shown: Block[] = [...(removedAt.get(-1) ?? [])];
    current.forEach((block, i) => shown.push(block, ...(removedAt.get(i) ?? [])));
    const id = nextSuggestionId();
    quietly(() => {
      editor.isEditable = false;
      editor.replaceBlocks(editor.document, shown.length > 0 ? shown : [{ type: 'paragraph' }]);
      markBlocks(editor, insertedIds, removedIds, id);
    });
    setPreviewing(true);
  }, [editor, previewText, nextSuggestionId, quietly, refreshUndo]);

  const doUndo = useCallback(() => {
    if (undoDepth(editor.prosemirrorState) <= state.current.baseline) return;
    editor.undo();
    refreshUndo();
  }, [editor, refreshUndo]);
  const doRedo = useCallback(() => { editor.redo(); refreshUndo(); }, [editor, refreshUndo]);

  const badges = metaBadges(frontMatter.fields);
  return (
    <div className="editor-main">
      <div className="editor-toolbar">
        <Button variant="quiet" size="sm" icon={Undo2} label={t('editor.undo')} disabled={!undo.canUndo || previewing}
                onClick={doUndo} />
        <Button variant="quiet" size="sm" icon={Redo2} label={t('editor.redo')} disabled={!undo.canRedo || previewing}
                onClick={doRedo} />
        <span className="editor-divider" aria-hidden="true" />
        <Button variant="quiet" size="sm" icon={History} title={t('editor.history')}
                className={cx('editor-history-toggle', historyShown && 'active')} aria-pressed={historyShown}
                onClick={onToggleHistory}>
          {t('editor.historyButton')}
        </Button>
        {badges.map((badge) => <span key={badge} className="meta-badge">{badge}</span>)}
      </div>
      {previewing ? <p className="editor-preview-note">{t('editor.previewing')}</p> : null}
      <div className="editor-doc" data-path={path}>
        <BlockNoteView editor={editor} theme="dark" onChange={onChange} />
      </div>
    </div>
  );
}
