// Keeps the editor's selection visible while the editor has lost the focus
// (the user moved on to the assistant's input): the selected range is drawn
// with the class "selection-preserved" until the editor has the focus again.

import { createExtension } from '@blocknote/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

const key = new PluginKey<boolean>('selectionPreserved');

const plugin = new Plugin<boolean>({
  key,
  state: {
    init: () => false,
    apply: (tr, blurred) => (tr.getMeta(key) as boolean | undefined) ?? blurred,
  },
  props: {
    decorations(state) {
      if (!key.getState(state) || state.selection.empty) return null;
      const { from, to } = state.selection;
      return DecorationSet.create(state.doc, [Decoration.inline(from, to, { class: 'selection-preserved' })]);
    },
    handleDOMEvents: {
      blur: (view) => {
        view.dispatch(view.state.tr.setMeta(key, true));
        return false;
      },
      focus: (view) => {
        view.dispatch(view.state.tr.setMeta(key, false));
        return false;
      },
    },
  },
});

export const selectionHighlight = createExtension({ key: 'selectionPreserved', prosemirrorPlugins: [plugin] });
