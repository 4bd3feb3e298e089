// The block editor of one open file (BlockNote on ProseMirror): the text's
// body as blocks under its front matter badges, undo and redo above the
// load, auto-save 1,000 ms after the last change, and the preview of a
// version as marks (green insertions, red struck-through deletions) while
// the editor is read-only.

import { type MutableRefObject, memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { BlockNoteEditor, PartialBlock } from '@blocknote/core';
import { BlockNoteView } from '@blocknote/mantine';
import { useCreateBlockNote } from '@blocknote/react';
import { redoDepth, undoDepth } from '@tiptap/pm/history';
import { ChevronLeft, ChevronRight, History, Redo2, Undo2 } from 'lucide-react';

import { Button, cx } from '../shared/controls';
import { useI18n } from '../shared/core';
import { previewPlan, withoutEmptyListItems } from './blocks';
import { joinFrontMatter, metaBadges, splitFrontMatter } from './document_head';
import { DIFF_KIND_KEYS, type EditProposal, applicationOrder } from './edit_proposals';
import { documentMarkdown, newMarkdownCache } from './markdown_export';
import { EXPORT_MEASURE, measure } from './measures';
import { type BlockRange, blockRange } from './assistant_rules';
import { selectionHighlight } from './selection_highlight';
import type { EditorHandle } from './useAssistant';

import '@blocknote/core/style.css';
import '@blocknote/mantine/style.css';

export const AUTO_SAVE_MS = 1_000;
const BASELINE_DELAY_MS = 100;

// Two plugins that walk the whole document on every keystroke and draw
// nothing here go: the block type transitions (animations) and the code
// blocks' syntax highlighter, which has no highlighter to call.
const EDITOR_OPTIONS = {
  animations: false,
  disableExtensions: ['code-block-highlighter'],
  extensions: [selectionHighlight],
};

type Editor = BlockNoteEditor;
type Block = BlockNoteEditor['document'][number];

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

// Accepting keeps the insertions and drops the deletions; rejecting the
// reverse. Whole blocks were marked, so a block goes when its text carries
// the mark that is dropped; then both marks go from the rest.
function settleSuggestions(editor: Editor, accept: boolean) {
  const dropped = accept ? 'deletion' : 'insertion';
  const gone: string[] = [];
  editor.prosemirrorState.doc.descendants((node) => {
    if (node.type.name !== 'blockContainer') return true;
    let texts = 0;
    let marked = 0;
    node.descendants((child) => {
      if (!child.isText) return true;
      texts += 1;
      if (child.marks.some((mark) => mark.type.name === dropped)) marked += 1;
      return false;
    });
    if (texts > 0 && marked === texts) {
      gone.push(String(node.attrs.id));
      return false;
    }
    return true;
  });
  if (gone.length > 0) editor.removeBlocks(gone);
  const cleaned = withoutEmptyListItems(editor.document);
  editor.transact((tr) => {
    const { insertion, deletion, modification } = tr.doc.type.schema.marks;
    for (const mark of [insertion, deletion, modification]) if (mark) tr.removeMark(0, tr.doc.content.size, mark);
  });
  if (cleaned.length !== editor.document.length) editor.replaceBlocks(editor.document, cleaned);
}

function scrollToSuggestion(id: number) {
  document.querySelector(`.editor-doc [data-id="${id}"]`)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

function blockText(editor: Editor, block: Block): string {
  return editor.blocksToMarkdownLossy([block]).trim();
}

// The top-level blocks the selection starts and ends in.
function selectionRange(editor: Editor): BlockRange | null {
  const { doc, selection } = editor.prosemirrorState;
  const group = doc.firstChild;
  if (!group) return null;
  const extents: [number, number][] = [];
  group.forEach((node, offset) => {
    extents.push([offset + 1, offset + 1 + node.nodeSize]);
  });
  return blockRange(extents, selection.from, selection.to);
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
  // The text to save, and when the save began (its export included).
  onSave: (path: string, text: string, started: number) => void;
  // An edit proposal to show as suggestions; a new `seq` applies it.
  proposal: { edits: EditProposal[]; seq: number } | null;
  // The pending edits accepted (with the file's new text) or rejected.
  onResolved: (outcome: { accepted: true; text: string } | { accepted: false }) => void;
  // Filled with this editor's operations for the assistant panel.
  handle?: MutableRefObject<EditorHandle | null>;
}

interface PendingEdit {
  action: EditProposal['action'];
  id: number;
}

// Drawn again only when its own props change (not on every save of the
// page), and the block editor's view only when the editor or its change
// handler does (not when the undo state flips).
export const BlockEditor = memo(function BlockEditor({
  path,
  nextSuggestionId,
  text,
  loadSeq,
  previewText,
  historyShown,
  onToggleHistory,
  onSave,
  proposal,
  onResolved,
  handle,
}: BlockEditorProps) {
  const { t, locale } = useI18n();
  const editor = useCreateBlockNote(EDITOR_OPTIONS);
  const [frontMatter, setFrontMatter] = useState(() => splitFrontMatter(text));
  const [undo, setUndo] = useState({ canUndo: false, canRedo: false });
  const [previewing, setPreviewing] = useState(false);
  const [pending, setPending] = useState<PendingEdit[]>([]);
  const [current, setCurrent] = useState(0);
  const state = useRef({
    block: '',
    baseline: Number.POSITIVE_INFINITY,
    diff: false,
    quiet: 0,
    saved: null as Block[] | null,
    timer: undefined as ReturnType<typeof setTimeout> | undefined,
  });

  // The document's Markdown, exported block by block as it changes.
  const markdownCache = useRef(newMarkdownCache<Block>());
  const toMarkdown = useCallback(
    () =>
      documentMarkdown(
        editor.document,
        (blocks) => editor.blocksToMarkdownLossy(blocks as PartialBlock[]),
        markdownCache.current,
      ),
    [editor],
  );
  // The selected block range (none after a proposal is applied).
  const range = useRef<BlockRange | null>(null);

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
    try {
      change();
    } finally {
      state.current.quiet -= 1;
    }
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
      // The blocks' Markdown is made once now, so that a save exports only
      // what changed since.
      toMarkdown();
    }, BASELINE_DELAY_MS);
    return () => clearTimeout(settle);
    // `text` is read again only when the page asks for a reload.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loadSeq stands for the text
  }, [editor, loadSeq, quietly, refreshUndo, toMarkdown]);

  // A pending save goes out when the editor closes (another file, the page
  // leaving).
  useEffect(
    () => () => {
      const s = state.current;
      if (s.timer !== undefined && !s.diff) {
        clearTimeout(s.timer);
        const started = performance.now();
        onSave(path, joinFrontMatter(s.block, toMarkdown()), started);
      }
    },
    [path, onSave, toMarkdown],
  );

  const onChange = useCallback(() => {
    refreshUndo();
    const s = state.current;
    if (s.quiet > 0 || s.diff) return;
    clearTimeout(s.timer);
    s.timer = setTimeout(() => {
      s.timer = undefined;
      const started = performance.now();
      const markdown = toMarkdown();
      measure(EXPORT_MEASURE, started);
      onSave(path, joinFrontMatter(s.block, markdown), started);
    }, AUTO_SAVE_MS);
  }, [path, onSave, refreshUndo, toMarkdown]);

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
    const plan = previewPlan(
      current.map((block) => blockText(editor, block)),
      version.map((block) => blockText(editor, block)),
    );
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

  // Applying an edit proposal as suggestions.
  const proposalSeq = proposal?.seq ?? 0;
  useEffect(() => {
    if (!proposal) return;
    const s = state.current;
    clearTimeout(s.timer);
    s.timer = undefined;
    s.diff = true;
    const top = editor.document;
    const byPosition = new Map<number, PendingEdit>();
    quietly(() => {
      for (const { edit, position } of applicationOrder(proposal.edits, top.length)) {
        const id = nextSuggestionId();
        const block = top[edit.blockIndex];
        const inserted = new Set<string>();
        const removed = new Set<string>();
        if (edit.action !== 'insert') removed.add(block.id);
        const newText = (edit.newText ?? '').trim();
        if (edit.action !== 'delete' && newText !== '') {
          const blocks = withoutEmptyListItems(editor.tryParseMarkdownToBlocks(newText));
          for (const added of editor.insertBlocks(blocks, block, 'after')) inserted.add(added.id);
        }
        markBlocks(editor, inserted, removed, id);
        byPosition.set(position, { action: edit.action, id });
      }
    });
    range.current = null;
    const list = [...byPosition.entries()].sort((a, b) => a[0] - b[0]).map(([, entry]) => entry);
    setPending(list);
    setCurrent(0);
    refreshUndo();
    const first = list[0];
    if (first) setTimeout(() => scrollToSuggestion(first.id), BASELINE_DELAY_MS);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new proposal is a new seq
  }, [editor, proposalSeq]);

  const resolve = useCallback(
    (accepted: boolean) => {
      const s = state.current;
      quietly(() => settleSuggestions(editor, accepted));
      s.diff = false;
      setPending([]);
      refreshUndo();
      if (accepted) {
        onResolved({ accepted: true, text: joinFrontMatter(s.block, toMarkdown()) });
      } else {
        onResolved({ accepted: false });
      }
    },
    [editor, onResolved, quietly, refreshUndo, toMarkdown],
  );

  // The operations the assistant panel uses.
  const resolveRef = useRef(resolve);
  resolveRef.current = resolve;
  const pendingCount = useRef(0);
  pendingCount.current = pending.length;
  useEffect(
    () =>
      editor.onSelectionChange(() => {
        range.current = selectionRange(editor);
      }),
    [editor],
  );
  useEffect(() => {
    if (!handle) return;
    const mine: EditorHandle = {
      blocks: () => editor.document.map((block, index) => ({ index, text: blockText(editor, block) })),
      selectedRange: () => range.current,
      clearSelection: () => {
        range.current = null;
      },
      accept: () => {
        if (pendingCount.current > 0) resolveRef.current(true);
      },
      reject: () => {
        if (pendingCount.current > 0) resolveRef.current(false);
      },
    };
    handle.current = mine;
    return () => {
      if (handle.current === mine) handle.current = null;
    };
  }, [editor, handle]);

  const moveTo = useCallback(
    (index: number) => {
      setCurrent(index);
      const entry = pending[index];
      if (entry) scrollToSuggestion(entry.id);
    },
    [pending],
  );

  const doUndo = useCallback(() => {
    if (undoDepth(editor.prosemirrorState) <= state.current.baseline) return;
    editor.undo();
    refreshUndo();
  }, [editor, refreshUndo]);
  const doRedo = useCallback(() => {
    editor.redo();
    refreshUndo();
  }, [editor, refreshUndo]);

  const view = useMemo(() => <BlockNoteView editor={editor} theme="dark" onChange={onChange} />, [editor, onChange]);
  const badges = metaBadges(frontMatter.fields, t, locale);
  return (
    <div className="editor-main">
      <div className="editor-toolbar">
        <Button
          variant="quiet"
          size="sm"
          icon={Undo2}
          label={t('editor.undo')}
          disabled={!undo.canUndo || previewing}
          onClick={doUndo}
        />
        <Button
          variant="quiet"
          size="sm"
          icon={Redo2}
          label={t('editor.redo')}
          disabled={!undo.canRedo || previewing}
          onClick={doRedo}
        />
        <span className="editor-divider" aria-hidden="true" />
        <Button
          variant="quiet"
          size="sm"
          icon={History}
          title={t('editor.history')}
          className={cx('editor-history-toggle', historyShown && 'active')}
          aria-pressed={historyShown}
          onClick={onToggleHistory}
        >
          {t('editor.historyButton')}
        </Button>
        {badges.map((badge) => (
          <span key={badge} className="meta-badge">
            {badge}
          </span>
        ))}
      </div>
      {pending.length > 0 ? (
        <div className="diff-nav">
          <span>{t('editor.diff.count', { count: pending.length })}</span>
          <Button
            variant="quiet"
            size="sm"
            icon={ChevronLeft}
            label={t('editor.diff.previous')}
            disabled={current === 0}
            onClick={() => moveTo(current - 1)}
          />
          <span className="diff-nav-position">
            {current + 1}/{pending.length}
          </span>
          <Button
            variant="quiet"
            size="sm"
            icon={ChevronRight}
            label={t('editor.diff.next')}
            disabled={current >= pending.length - 1}
            onClick={() => moveTo(current + 1)}
          />
          <span className="diff-nav-kind">{t(DIFF_KIND_KEYS[pending[current]?.action ?? 'replace'])}</span>
          <Button variant="primary" size="sm" onClick={() => resolve(true)}>
            {t('editor.diff.acceptAll')}
          </Button>
          <Button size="sm" onClick={() => resolve(false)}>
            {t('editor.diff.rejectAll')}
          </Button>
        </div>
      ) : null}
      {previewing ? <p className="editor-preview-note">{t('editor.previewing')}</p> : null}
      <div className="editor-doc" data-path={path}>
        {view}
      </div>
    </div>
  );
});
