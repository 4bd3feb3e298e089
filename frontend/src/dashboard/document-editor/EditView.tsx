// The document editor: one workspace file as text in a code editor, with a
// rendered preview beside or instead of it, the paragraph gutter, a save
// that first re-reads the disk and asks before overwriting a change made
// there, and the margin (useMargin, MarginPanel) that reads the paragraphs
// along with the writer.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { bracketMatching, defaultHighlightStyle, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { Annotation, type Extension, RangeSetBuilder, StateEffect, StateField, type Text } from '@codemirror/state';
import {
  Decoration,
  type DecorationSet,
  EditorView,
  GutterMarker,
  drawSelection,
  gutter,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from '@codemirror/view';

import { type Identity, readLocalFile, writeLocalFile } from '../../shared/api';
import { Button, LoadFailed, Pill, SegmentedSwitch } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { parseFrontmatter } from '../../shared/front_matter';
import { shownError, startDragging } from '../../shared/ipc';
import { renderMarkdown, stripHtmlComments } from '../../shared/markdown';
import { documentTypeLabel, fileStatusLabel } from '../../shared/labels';
import { leaveGuard } from '../shell/leave_guard';
import { MarginPanel } from './MarginPanel';
import { chipText } from './margin_look';
import { type LiveParagraph, type MarginMarks, marksOf } from './margin_rules';
import { type ParagraphBlock, splitParagraphs } from './paragraphs';
import { saveOverRead } from './saving';
import { type MarginEditor, useMargin } from './useMargin';
import { reportError } from '../../shared/notices';
import { fileName } from '../../shared/paths';

export type EditMode = 'source' | 'split' | 'preview';

export const NO_MARKS: MarginMarks = { active: false, tones: {}, wavy: [], selected: null };

export interface EditViewProps {
  path: string;
  // The signed-in identity (its teams give the margin's plan), or null.
  identity?: Identity | null;
  onClose: () => void;
}

// Marks a change the margin made, which is not the user's edit.
const marginEdit = Annotation.define<boolean>();

// Links to knowledge cards show as chips holding their text.
export function renderPreview(text: string): string {
  return renderMarkdown(stripHtmlComments(text)).replace(
    /<a href="(mvl:card\/[^"]*)">([\s\S]*?)<\/a>/g,
    '<span class="mg-chip" data-target="$1">$2</span>',
  );
}

const setMarks = StateEffect.define<MarginMarks>();

const marksField = StateField.define<MarginMarks>({
  create: () => NO_MARKS,
  update: (value, tr) => tr.effects.reduce((current, effect) => (effect.is(setMarks) ? effect.value : current), value),
});

class ParaMarker extends GutterMarker {
  constructor(
    readonly n: number,
    readonly tone: string | undefined,
  ) {
    super();
  }
  override eq(other: ParaMarker) {
    return other.n === this.n && other.tone === this.tone;
  }
  override toDOM() {
    const box = document.createElement('span');
    const number = document.createElement('span');
    number.className = 'cm-para-n';
    number.textContent = `¶${this.n}`;
    box.appendChild(number);
    if (this.tone) {
      const dot = document.createElement('span');
      dot.className = `mg-dot ${this.tone}`;
      box.appendChild(dot);
    }
    return box;
  }
}

// Whether the editor's text differs from the saved text: a change of length
// answers without reading the text; equal lengths compare chunk by chunk.
export function differsFrom(doc: Text, saved: string | null): boolean {
  if (saved === null || doc.length !== saved.length) return true;
  let at = 0;
  for (const cursor = doc.iter(); !cursor.next().done; at += cursor.value.length) {
    if (!saved.startsWith(cursor.value, at)) return true;
  }
  return false;
}

// The paragraphs of a document, split once per version of the text: the
// gutter and the marks ask for them on the same update.
const splitOnce = new WeakMap<Text, ParagraphBlock[]>();
function blocksOfDoc(doc: Text): ParagraphBlock[] {
  let blocks = splitOnce.get(doc);
  if (!blocks) {
    blocks = splitParagraphs(doc.toString());
    splitOnce.set(doc, blocks);
  }
  return blocks;
}

const blocksOf = (view: EditorView) => blocksOfDoc(view.state.doc);

// The paragraph gutter, the selected paragraph's lines and the wavy marks.
function paragraphExtensions(onSelect: (n: number) => void): Extension {
  const decorations = EditorView.decorations.compute(['doc', marksField], (state) => {
    const marks = state.field(marksField);
    if (!marks.active) return Decoration.none;
    const builder = new RangeSetBuilder<Decoration>();
    const ranges: { from: number; to: number; deco: Decoration }[] = [];
    for (const block of blocksOfDoc(state.doc)) {
      if (block.n === marks.selected) {
        for (let pos = block.from; pos <= block.to;) {
          const line = state.doc.lineAt(pos);
          ranges.push({ from: line.from, to: line.from, deco: Decoration.line({ class: 'cm-para-sel' }) });
          pos = line.to + 1;
        }
      }
      if (marks.wavy.includes(block.hash) && block.to > block.from) {
        ranges.push({ from: block.from, to: block.to, deco: Decoration.mark({ class: 'cm-para-wavy' }) });
      }
    }
    ranges.sort((a, b) => a.from - b.from || a.to - b.to);
    for (const range of ranges) builder.add(range.from, range.to, range.deco);
    return builder.finish() as DecorationSet;
  });
  return [
    marksField,
    decorations,
    gutter({
      class: 'cm-para-gutter',
      markers: (view) => {
        const marks = view.state.field(marksField);
        const builder = new RangeSetBuilder<GutterMarker>();
        // Without the margin the gutter is hidden: nothing to split.
        if (!marks.active) return builder.finish();
        for (const block of blocksOf(view)) {
          if (block.kind === 'comment') continue;
          builder.add(block.from, block.from, new ParaMarker(block.n, marks.tones[block.hash]));
        }
        return builder.finish();
      },
      initialSpacer: () => new ParaMarker(88, undefined),
      domEventHandlers: {
        mousedown: (view, line) => {
          if (!view.state.field(marksField).active) return false;
          const block = blocksOf(view).find((b) => b.from >= line.from && b.from <= line.to);
          if (block) onSelect(block.n);
          return block !== undefined;
        },
      },
    }),
  ];
}

const editorTheme = EditorView.theme({
  '&': { height: '100%', fontSize: '12.5px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.6' },
  '.cm-content': { padding: '12px 0' },
  '.cm-gutters': { background: 'var(--bg-2)', color: 'var(--text-3)', border: 'none' },
  // The default style underlines headings and links. Markdown reads a front
  // matter block as a rule and a setext heading, which underlined the whole
  // block; in a source view no token needs the underline.
  '.cm-content span': { textDecoration: 'none' },
  // The margin's underline of a contradicting paragraph stays.
  '.cm-content span.cm-para-wavy': {
    textDecorationLine: 'underline',
    textDecorationStyle: 'wavy',
    textDecorationColor: 'var(--danger)',
  },
});

export function EditView({ path, identity = null, onClose }: EditViewProps) {
  const { t } = useI18n();
  const [saved, setSaved] = useState<string | null>(null);
  // The preview's text: the editor's, a moment after the typing stops.
  const [preview, setPreview] = useState('');
  const [dirty, setDirtyState] = useState(false);
  // The page renders again only when the unsaved state flips, not per key.
  const dirtyNow = useRef(false);
  const setDirty = useCallback((next: boolean) => {
    if (next === dirtyNow.current) return;
    dirtyNow.current = next;
    setDirtyState(next);
  }, []);
  const previewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [mode, setMode] = useState<EditMode>('split');
  const [saving, setSaving] = useState(false);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const state = useRef({ saved: null as string | null, saving: false });
  state.current.saved = saved;
  // The user's last edit: where its last changed range ends and when.
  const lastEditNow = useRef<{ pos: number; at: number } | null>(null);
  const [lastEdit, setLastEdit] = useState<{ pos: number; at: number } | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const selectFromGutter = useRef<(n: number) => void>(() => {});

  const blocks = useMemo(() => splitParagraphs(preview), [preview]);
  const live = useMemo<LiveParagraph | null>(() => {
    if (!lastEdit) return null;
    const block = blocks.find((b) => b.from <= lastEdit.pos && lastEdit.pos <= b.to);
    return block ? { n: block.n, at: lastEdit.at } : null;
  }, [blocks, lastEdit]);

  const editorOps = useMemo<MarginEditor>(
    () => ({
      cite: (n, hash, text, selectEnd) => {
        const editor = view.current;
        const block = editor ? blocksOf(editor).find((b) => b.n === n) : undefined;
        if (!editor || !block || block.hash !== hash) return null;
        editor.dispatch({
          changes: { from: block.from, to: block.to, insert: text },
          selection: { anchor: block.from, head: block.from + selectEnd },
          scrollIntoView: true,
          annotations: marginEdit.of(true),
        });
        setMode((current) => (current === 'preview' ? 'split' : current));
        editor.focus();
        return block.text;
      },
      restore: (citation, earlier) => {
        const editor = view.current;
        const block = editor ? blocksOf(editor).find((b) => b.text.includes(citation)) : undefined;
        if (!editor || !block) return false;
        editor.dispatch({
          changes: { from: block.from, to: block.to, insert: earlier },
          annotations: marginEdit.of(true),
        });
        return true;
      },
    }),
    [],
  );

  const margin = useMargin({ path, blocks, live, edited: lastEdit !== null, identity, editor: editorOps });
  const marks = useMemo(() => marksOf(margin.rows, margin.active, selected), [margin.rows, margin.active, selected]);
  // The marks of the moment, for an editor created after they changed.
  const marksNow = useRef(marks);
  marksNow.current = marks;

  const showInPreview = (n: number) => {
    document.getElementById(`ev-p-${n}`)?.scrollIntoView({ block: 'nearest' });
  };
  // From the margin's list: the editor centres the paragraph's start.
  const selectFromMargin = (n: number | null) => {
    setSelected(n);
    if (n === null) return;
    const block = blocks.find((b) => b.n === n);
    const editor = view.current;
    if (block && editor && block.from <= editor.state.doc.length) {
      editor.dispatch({ effects: EditorView.scrollIntoView(block.from, { y: 'center' }) });
    }
    showInPreview(n);
  };
  selectFromGutter.current = (n: number) => {
    setSelected(n);
    showInPreview(n);
  };

  const save = useCallback(async () => {
    const editor = view.current;
    const base = state.current;
    if (!editor || base.saving || base.saved === null) return;
    const text = editor.state.doc.toString();
    if (text === base.saved) return;
    base.saving = true;
    setSaving(true);
    try {
      const outcome = await saveOverRead(
        { write: writeLocalFile, read: readLocalFile, askOverwrite: () => confirmDialog(t('editView.overwrite')) },
        path,
        text,
        base.saved,
      );
      if (outcome === 'declined') return;
      base.saved = text;
      setSaved(text);
      setDirty(differsFrom(editor.state.doc, text));
    } catch (error) {
      reportError(t('editView.saveFailed', { message: shownError(error) }));
    } finally {
      base.saving = false;
      setSaving(false);
    }
  }, [path, t, setDirty]);
  const saveRef = useRef(save);
  saveRef.current = save;

  // Why the file could not be opened, and the count of tries.
  const [openError, setOpenError] = useState<unknown>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setOpenError(null);
    readLocalFile(path).then(
      (text) => {
        if (!live || !host.current) return;
        setSaved(text);
        setPreview(text);
        view.current = new EditorView({
          parent: host.current,
          doc: text,
          extensions: [
            lineNumbers(),
            highlightActiveLine(),
            highlightActiveLineGutter(),
            drawSelection(),
            history(),
            indentOnInput(),
            bracketMatching(),
            syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
            markdown(),
            EditorView.lineWrapping,
            editorTheme,
            EditorView.contentAttributes.of({ 'aria-label': t('editView.sourceLabel', { name: fileName(path) }) }),
            keymap.of([
              {
                key: 'Mod-s',
                preventDefault: true,
                run: () => {
                  void saveRef.current();
                  return true;
                },
              },
              { key: 'Tab', run: indentMore, shift: indentLess },
              ...defaultKeymap,
              ...historyKeymap,
            ]),
            paragraphExtensions((n) => selectFromGutter.current(n)),
            // Runs on every key: nothing here may walk the whole text. The
            // dirty check compares lengths before content, and the preview
            // reads the text once the typing stops.
            EditorView.updateListener.of((update) => {
              if (!update.docChanged) return;
              setDirty(differsFrom(update.state.doc, state.current.saved));
              if (!update.transactions.some((tr) => tr.annotation(marginEdit))) {
                let end = -1;
                update.changes.iterChangedRanges((_fromA, _toA, _fromB, toB) => {
                  end = toB;
                });
                if (end >= 0) lastEditNow.current = { pos: end, at: Date.now() };
              }
              if (previewTimer.current) clearTimeout(previewTimer.current);
              previewTimer.current = setTimeout(() => {
                if (!view.current) return;
                setPreview(view.current.state.doc.toString());
                setLastEdit(lastEditNow.current);
              }, 150);
            }),
          ],
        });
        view.current.dispatch({ effects: setMarks.of(marksNow.current) });
      },
      (error: unknown) => {
        if (live) setOpenError(error ?? 'error');
      },
    );
    return () => {
      live = false;
      if (previewTimer.current) clearTimeout(previewTimer.current);
      view.current?.destroy();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the editor is built once per path (and try); the marks are pushed below
  }, [path, attempt]);

  useEffect(() => {
    view.current?.dispatch({ effects: setMarks.of(marks) });
  }, [marks]);

  // Back navigation asks before unsaved text is dropped.
  useEffect(() => {
    leaveGuard.current = dirty ? () => confirmDialog(t('editView.unsavedClose')).catch(() => false) : null;
    return () => {
      leaveGuard.current = null;
    };
  }, [dirty, t]);

  const close = async () => {
    if (dirty && !(await confirmDialog(t('editView.unsavedClose')).catch(() => false))) return;
    leaveGuard.current = null;
    onClose();
  };

  const onBarMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('button, .ev-switch, input, a')) return;
    startDragging().catch(() => {});
  };

  const front = useMemo(() => parseFrontmatter(preview), [preview]);
  const html = useMemo(() => renderPreview(front.body), [front]);
  const name = fileName(path);
  return (
    <div className="ev">
      <div className="ev-bar" onMouseDown={onBarMouseDown}>
        {/* The file's name; "Close" at the end of the bar leaves. */}
        <span className="ev-name">{name}</span>
        {dirty ? <Pill tone="warn">{t('editView.unsaved')}</Pill> : null}
        {margin.active ? (
          <Pill className="mg-chip-bar" tone={margin.mode.mode === 'kwel' ? 'ok' : 'neutral'}>
            {chipText(margin.mode, margin.status)}
          </Pill>
        ) : null}
        <div className="topbar-fill" />
        <SegmentedSwitch
          className="ev-switch"
          size="sm"
          label={t('editView.modeLabel')}
          value={mode}
          onChange={setMode}
          options={(['source', 'split', 'preview'] as const).map((option) => ({
            value: option,
            label: t(`editView.${option}`),
          }))}
        />
        <Button variant="primary" className="ev-save" disabled={!dirty} busy={saving} onClick={() => void save()}>
          {saving ? t('common.saving') : t('common.save')}
        </Button>
        <Button onClick={() => void close()}>{t('common.close')}</Button>
      </div>
      <div className={marks.active ? 'ev-body with-margin' : 'ev-body'}>
        <div className={`ev-split ev-mode-${mode}`}>
          <div className={marks.active ? 'ev-source cm-margin-on' : 'ev-source'} ref={host} />
          <div className="ev-preview">
            {openError !== null ? (
              <LoadFailed title={t('editView.loadFailed')} error={openError} onRetry={() => setAttempt((n) => n + 1)} />
            ) : saved === null ? (
              <p className="muted">{t('common.loading')}</p>
            ) : (
              <>
                <div className="ev-chips">
                  {front.fields.status ? (
                    <Pill className={`st-${front.fields.status}`}>{fileStatusLabel(front.fields.status)}</Pill>
                  ) : null}
                  {front.fields.type ? <Pill>{documentTypeLabel(front.fields.type)}</Pill> : null}
                </div>
                {marks.active ? (
                  <div className="md-body ev-paras">
                    {blocks
                      .filter((block) => block.kind !== 'comment')
                      .map((block) => (
                        <PreviewParagraph
                          key={block.n}
                          n={block.n}
                          text={block.text}
                          tone={marks.tones[block.hash]}
                          wavy={marks.wavy.includes(block.hash)}
                          selected={block.n === selected}
                          onSelect={setSelected}
                        />
                      ))}
                  </div>
                ) : (
                  <div className="md-body" dangerouslySetInnerHTML={{ __html: html }} />
                )}
              </>
            )}
          </div>
        </div>
        {marks.active ? <MarginPanel margin={margin} selected={selected} onSelect={selectFromMargin} /> : null}
      </div>
    </div>
  );
}

interface PreviewParagraphProps {
  n: number;
  text: string;
  tone: string | undefined;
  wavy: boolean;
  selected: boolean;
  onSelect: (n: number) => void;
}

// One numbered paragraph of the preview, drawn again only when it changes.
const PreviewParagraph = memo(function PreviewParagraph({
  n,
  text,
  tone,
  wavy,
  selected,
  onSelect,
}: PreviewParagraphProps) {
  const { t } = useI18n();
  const html = useMemo(() => renderPreview(text), [text]);
  return (
    <div className={selected ? 'ev-para on' : 'ev-para'} id={`ev-p-${n}`}>
      <Button
        variant="plain"
        className="ev-para-n"
        aria-label={t('editView.paraLabel', { n })}
        onClick={() => onSelect(n)}
      >
        ¶{n}
        {tone ? <span className={`mg-dot ${tone}`} /> : null}
      </Button>
      <div className={wavy ? 'ev-para-body ev-wavy' : 'ev-para-body'} dangerouslySetInnerHTML={{ __html: html }} />
    </div>
  );
});

export type { MarginMarks, ParagraphBlock };
